/*
 * The host record layouts in plain C: every field the TALVO module reads or
 * writes, with its offset, width and kind, the stored date and the entry
 * buffer of the result queue. The module's own layout table is checked against
 * this header field by field by the project's tests, so the two agree.
 *
 * Records are byte buffers: byte-packed, little-endian, reals (IEEE 754
 * doubles) at any offset, so a host reads and writes fields with memcpy, never
 * through a cast pointer. Offsets and widths are in bytes from the start of the
 * record. A text's width is its room: the text and its NUL lie within it; a
 * text that fills its room without a NUL ends at the room's end. The module
 * touches no byte outside the fields listed; a host record must be at least
 * TALVO_<record>_MIN_SIZE bytes and may be larger.
 *
 * Access: R the module reads the field, W it writes it, RW both. Of the data
 * records only MSP:Per_I (when it is 0) and MSP:F_Ult_Int (when it holds no
 * date) are written, and only in the buffer: the module saves no record, and
 * whether the host keeps the two values is the host's choice. A record the
 * host has not positioned is read as it is: the module checks no field.
 */
#ifndef TALVO_HOST_RECORDS_H
#define TALVO_HOST_RECORDS_H

enum talvo_field_kind {
    TALVO_TEXT = 1,        /* NUL-terminated text in its room */
    TALVO_REAL = 2,        /* 8-byte IEEE 754 double */
    TALVO_INTEGER = 3,     /* 32-bit signed integer */
    TALVO_DATE = 4,        /* stored date, see below */
    TALVO_PADDED_TEXT = 5  /* text of exactly its width, blank-padded, no NUL */
};

enum talvo_field_access { TALVO_R = 1, TALVO_RW = 2, TALVO_W = 3 };

/* Stored date: day and month one byte each, then the year with century as a
 * 16-bit little-endian integer. Four zero bytes are no date. */
enum {
    TALVO_DATE_DAY = 0,
    TALVO_DATE_MONTH = 1,
    TALVO_DATE_YEAR = 2,
    TALVO_DATE_WIDTH = 4
};

/* MSP:RECORD, the employee loan. */
enum {
    TALVO_MSP_EMPLEADO_OFFSET = 0,     TALVO_MSP_EMPLEADO_WIDTH = 21,    /* text, R */
    TALVO_MSP_PRESTAMO_OFFSET = 21,    TALVO_MSP_PRESTAMO_WIDTH = 57,    /* text, R */
    TALVO_MSP_F_PRESTAMO_OFFSET = 78,  TALVO_MSP_F_PRESTAMO_WIDTH = 4,   /* date, R */
    TALVO_MSP_VLR_BASE_OFFSET = 82,    TALVO_MSP_VLR_BASE_WIDTH = 8,     /* real, R */
    TALVO_MSP_MONTO_T_OFFSET = 90,     TALVO_MSP_MONTO_T_WIDTH = 8,      /* real, R */
    TALVO_MSP_ACUM_PAG_OFFSET = 98,    TALVO_MSP_ACUM_PAG_WIDTH = 8,     /* real, R */
    TALVO_MSP_PAG_INTERES_OFFSET = 127, TALVO_MSP_PAG_INTERES_WIDTH = 2, /* text, R */
    TALVO_MSP_I_OFFSET = 129,          TALVO_MSP_I_WIDTH = 8,            /* real, R */
    TALVO_MSP_PER_I_OFFSET = 145,      TALVO_MSP_PER_I_WIDTH = 4,        /* integer, RW */
    TALVO_MSP_F_ULT_INT_OFFSET = 161,  TALVO_MSP_F_ULT_INT_WIDTH = 4,    /* date, RW */
    TALVO_MSP_CUOTA_OFFSET = 167,      TALVO_MSP_CUOTA_WIDTH = 8,        /* real, R */
    TALVO_MSP_PRC_CARGO_OFFSET = 175,  TALVO_MSP_PRC_CARGO_WIDTH = 8,    /* real, R */
    /* "J", trailing blanks ignored and case significant, counts calendar days,
     * any other text a 360-day year; the text is read up to its NUL or the end
     * of its room, so "JX" is not "J". */
    TALVO_MSP_TIPO_ANO_OFFSET = 185,   TALVO_MSP_TIPO_ANO_WIDTH = 21,    /* text, R */
    TALVO_MSP_RECORD_MIN_SIZE = 206
};

/* CMP:RECORD, the payroll concept of the loan. */
enum {
    TALVO_CMP_CONCEPTO_OFFSET = 36,    TALVO_CMP_CONCEPTO_WIDTH = 10,    /* text, R */
    TALVO_CMP_CPTO_I_OFFSET = 46,      TALVO_CMP_CPTO_I_WIDTH = 5,       /* text, R */
    TALVO_CMP_VLR_I_EXC_OFFSET = 51,   TALVO_CMP_VLR_I_EXC_WIDTH = 8,    /* real, R */
    TALVO_CMP_CPTO_C_OFFSET = 69,      TALVO_CMP_CPTO_C_WIDTH = 13,      /* text, R */
    TALVO_CMP_VLR_MINIMO_OFFSET = 82,  TALVO_CMP_VLR_MINIMO_WIDTH = 8,   /* real, R */
    TALVO_CMP_RECORD_MIN_SIZE = 90
};

/* CPR:RECORD, the payroll period. */
enum {
    TALVO_CPR_F_INI_OFFSET = 203,      TALVO_CPR_F_INI_WIDTH = 4,        /* date, R */
    TALVO_CPR_F_FIN_OFFSET = 207,      TALVO_CPR_F_FIN_WIDTH = 4,        /* date, R */
    TALVO_CPR_RECORD_MIN_SIZE = 211
};

/* TNM:RECORD, the payroll type. */
enum {
    TALVO_TNM_FCT_DEN_OFFSET = 36,     TALVO_TNM_FCT_DEN_WIDTH = 8,      /* real, R */
    TALVO_TNM_FCT_NUM_OFFSET = 44,     TALVO_TNM_FCT_NUM_WIDTH = 8,      /* real, R */
    TALVO_TNM_DIAS_OFFSET = 52,        TALVO_TNM_DIAS_WIDTH = 8,         /* real, R */
    TALVO_TNM_RECORD_MIN_SIZE = 60
};

/* RRU:RECORD, the record of the trace file: the line, blank-padded to its
 * width, with no NUL; a longer line is cut to the width. The module writes the
 * field whole, then calls RT$ADD, and touches nothing else of the record. */
enum {
    TALVO_RRU_LINEA_OFFSET = 0,        TALVO_RRU_LINEA_WIDTH = 1500,     /* padded text, W */
    TALVO_RRU_RECORD_MIN_SIZE = 1500
};

/* The entry buffer $GLO:TAB_N: the concept (its first 4 characters and a NUL)
 * and the amount, the double as computed. Bytes 5 to 12 are the host's and
 * keep what they hold; the module writes both fields, then calls RT$APPEND,
 * which must copy the whole buffer to the end of the queue. The module never
 * reads, looks up, sorts or clears the queue: one call appends 0 to 3 entries,
 * interest, principal, charge in that order, and two postings under one code
 * are two entries. */
enum {
    TALVO_TAB_N_CONCEPTO_OFFSET = 0,   TALVO_TAB_N_CONCEPTO_WIDTH = 5,   /* text, W */
    TALVO_TAB_N_VALOR_OFFSET = 13,     TALVO_TAB_N_VALOR_WIDTH = 8,      /* real, W */
    TALVO_TAB_N_MIN_SIZE = 21
};

/*
 * The same fields as one list, for hosts that check or dump their layouts:
 * X(record, field, offset, width, kind, access) for every field above, in
 * offset order within each record.
 */
#define TALVO_HOST_FIELDS(X)                                                                     \
    X("MSP:RECORD", "MSP:EMPLEADO", TALVO_MSP_EMPLEADO_OFFSET, TALVO_MSP_EMPLEADO_WIDTH,         \
      TALVO_TEXT, TALVO_R)                                                                       \
    X("MSP:RECORD", "MSP:PRESTAMO", TALVO_MSP_PRESTAMO_OFFSET, TALVO_MSP_PRESTAMO_WIDTH,         \
      TALVO_TEXT, TALVO_R)                                                                       \
    X("MSP:RECORD", "MSP:F_Prestamo", TALVO_MSP_F_PRESTAMO_OFFSET, TALVO_MSP_F_PRESTAMO_WIDTH,   \
      TALVO_DATE, TALVO_R)                                                                       \
    X("MSP:RECORD", "MSP:Vlr_Base", TALVO_MSP_VLR_BASE_OFFSET, TALVO_MSP_VLR_BASE_WIDTH,         \
      TALVO_REAL, TALVO_R)                                                                       \
    X("MSP:RECORD", "MSP:MONTO_T", TALVO_MSP_MONTO_T_OFFSET, TALVO_MSP_MONTO_T_WIDTH,            \
      TALVO_REAL, TALVO_R)                                                                       \
    X("MSP:RECORD", "MSP:ACUM_PAG", TALVO_MSP_ACUM_PAG_OFFSET, TALVO_MSP_ACUM_PAG_WIDTH,         \
      TALVO_REAL, TALVO_R)                                                                       \
    X("MSP:RECORD", "MSP:Pag_Interes", TALVO_MSP_PAG_INTERES_OFFSET,                             \
      TALVO_MSP_PAG_INTERES_WIDTH, TALVO_TEXT, TALVO_R)                                          \
    X("MSP:RECORD", "MSP:I", TALVO_MSP_I_OFFSET, TALVO_MSP_I_WIDTH, TALVO_REAL, TALVO_R)         \
    X("MSP:RECORD", "MSP:Per_I", TALVO_MSP_PER_I_OFFSET, TALVO_MSP_PER_I_WIDTH, TALVO_INTEGER,   \
      TALVO_RW)                                                                                  \
    X("MSP:RECORD", "MSP:F_Ult_Int", TALVO_MSP_F_ULT_INT_OFFSET, TALVO_MSP_F_ULT_INT_WIDTH,      \
      TALVO_DATE, TALVO_RW)                                                                      \
    X("MSP:RECORD", "MSP:Cuota", TALVO_MSP_CUOTA_OFFSET, TALVO_MSP_CUOTA_WIDTH, TALVO_REAL,      \
      TALVO_R)                                                                                   \
    X("MSP:RECORD", "MSP:Prc_Cargo", TALVO_MSP_PRC_CARGO_OFFSET, TALVO_MSP_PRC_CARGO_WIDTH,      \
      TALVO_REAL, TALVO_R)                                                                       \
    X("MSP:RECORD", "MSP:Tipo_Ano", TALVO_MSP_TIPO_ANO_OFFSET, TALVO_MSP_TIPO_ANO_WIDTH,         \
      TALVO_TEXT, TALVO_R)                                                                       \
    X("CMP:RECORD", "CMP:CONCEPTO", TALVO_CMP_CONCEPTO_OFFSET, TALVO_CMP_CONCEPTO_WIDTH,         \
      TALVO_TEXT, TALVO_R)                                                                       \
    X("CMP:RECORD", "CMP:CPTO_I", TALVO_CMP_CPTO_I_OFFSET, TALVO_CMP_CPTO_I_WIDTH, TALVO_TEXT,   \
      TALVO_R)                                                                                   \
    X("CMP:RECORD", "CMP:Vlr_I_Exc", TALVO_CMP_VLR_I_EXC_OFFSET, TALVO_CMP_VLR_I_EXC_WIDTH,      \
      TALVO_REAL, TALVO_R)                                                                       \
    X("CMP:RECORD", "CMP:CPTO_C", TALVO_CMP_CPTO_C_OFFSET, TALVO_CMP_CPTO_C_WIDTH, TALVO_TEXT,   \
      TALVO_R)                                                                                   \
    X("CMP:RECORD", "CMP:Vlr_Minimo", TALVO_CMP_VLR_MINIMO_OFFSET, TALVO_CMP_VLR_MINIMO_WIDTH,   \
      TALVO_REAL, TALVO_R)                                                                       \
    X("CPR:RECORD", "CPR:F_Ini", TALVO_CPR_F_INI_OFFSET, TALVO_CPR_F_INI_WIDTH, TALVO_DATE,      \
      TALVO_R)                                                                                   \
    X("CPR:RECORD", "CPR:F_Fin", TALVO_CPR_F_FIN_OFFSET, TALVO_CPR_F_FIN_WIDTH, TALVO_DATE,      \
      TALVO_R)                                                                                   \
    X("TNM:RECORD", "TNM:Fct_Den", TALVO_TNM_FCT_DEN_OFFSET, TALVO_TNM_FCT_DEN_WIDTH,            \
      TALVO_REAL, TALVO_R)                                                                       \
    X("TNM:RECORD", "TNM:Fct_Num", TALVO_TNM_FCT_NUM_OFFSET, TALVO_TNM_FCT_NUM_WIDTH,            \
      TALVO_REAL, TALVO_R)                                                                       \
    X("TNM:RECORD", "TNM:Dias", TALVO_TNM_DIAS_OFFSET, TALVO_TNM_DIAS_WIDTH, TALVO_REAL,         \
      TALVO_R)                                                                                   \
    X("RRU:RECORD", "RRU:Linea", TALVO_RRU_LINEA_OFFSET, TALVO_RRU_LINEA_WIDTH,                  \
      TALVO_PADDED_TEXT, TALVO_W)                                                                \
    X("TAB_N", "TAB_N:Concepto", TALVO_TAB_N_CONCEPTO_OFFSET, TALVO_TAB_N_CONCEPTO_WIDTH,        \
      TALVO_TEXT, TALVO_W)                                                                       \
    X("TAB_N", "TAB_N:Valor", TALVO_TAB_N_VALOR_OFFSET, TALVO_TAB_N_VALOR_WIDTH, TALVO_REAL,     \
      TALVO_W)

#endif /* TALVO_HOST_RECORDS_H */
