-- The stand-in host's payroll database, schema version 2 (PRAGMA user_version).
--
-- What the host settles: the periods and payroll types to choose from, the
-- system and concept settings, the concepts, the loans and their balances.
-- What it settled: one row in runs per `talvo run --save`, with its postings,
-- trace lines and the two loan fields each call left.
--
-- The columns of a record are its fields, named without their prefix and in
-- lower case (MSP:F_Ult_Int is f_ult_int). Texts are TEXT and must fit the
-- field's room less its NUL; dates are 'YYYY-MM-DD' TEXT; reals have no
-- declared type, so that SQLite keeps every 8-byte value as given, -0
-- included; NULL in a record column is a field left out (zero bytes).
-- Rows keep their order in `position`.
--
-- Version 2 (from 1): codes of periods and payroll types must be TEXT; run
-- ids are never reused; a run's results rows go with it; indexes for the
-- results of one run by loan. Opening a version 1 file for writing upgrades
-- it in one transaction (schema_upgrade.cpp); a version 1 file opened for
-- reading is read as it is.

PRAGMA user_version = 2;

-- CPR:RECORD, with the year and month of the run (GLO:ANO, GLO:MES).
CREATE TABLE periods (
  code    TEXT PRIMARY KEY NOT NULL CHECK (typeof(code) = 'text'),  -- `talvo run --period CODE`
  glo_ano TEXT NOT NULL DEFAULT '',
  glo_mes TEXT NOT NULL DEFAULT '',
  f_ini   TEXT,                       -- CPR:F_Ini
  f_fin   TEXT                        -- CPR:F_Fin
);

-- TNM:RECORD.
CREATE TABLE payroll_types (
  code    TEXT PRIMARY KEY NOT NULL CHECK (typeof(code) = 'text'),  -- `--payroll-type CODE`
  fct_den,                            -- TNM:Fct_Den
  fct_num,                            -- TNM:Fct_Num
  dias                                -- TNM:Dias
);

-- What LEERVSV answers: a setting by exact name.
CREATE TABLE settings (
  name  TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);

-- What VARCPTGEN answers: a setting of one concept code.
CREATE TABLE concept_settings (
  concept TEXT NOT NULL,
  name    TEXT NOT NULL,
  value   TEXT NOT NULL,
  PRIMARY KEY (concept, name)
);

-- CMP:RECORD, one per concept code.
CREATE TABLE concepts (
  position   INTEGER PRIMARY KEY,
  concepto   TEXT NOT NULL UNIQUE,    -- CMP:CONCEPTO
  cpto_i     TEXT,                    -- CMP:CPTO_I
  vlr_i_exc,                          -- CMP:Vlr_I_Exc
  cpto_c     TEXT,                    -- CMP:CPTO_C
  vlr_minimo                          -- CMP:Vlr_Minimo
);

-- MSP:RECORD, settled in the order of `position`; `concept` is the
-- CMP:CONCEPTO of the concept the host positions CMP:RECORD on.
CREATE TABLE loans (
  position       INTEGER PRIMARY KEY,
  concept        TEXT NOT NULL REFERENCES concepts (concepto),
  empleado       TEXT,                -- MSP:EMPLEADO
  prestamo       TEXT,                -- MSP:PRESTAMO
  f_prestamo     TEXT,                -- MSP:F_Prestamo
  vlr_base,                           -- MSP:Vlr_Base
  monto_t,                            -- MSP:MONTO_T
  acum_pag,                           -- MSP:ACUM_PAG
  pag_interes    TEXT,                -- MSP:Pag_Interes
  i,                                  -- MSP:I
  per_i          INTEGER,             -- MSP:Per_I
  f_ult_int      TEXT,                -- MSP:F_Ult_Int
  cuota,                              -- MSP:Cuota
  prc_cargo,                          -- MSP:Prc_Cargo
  tipo_ano       TEXT                 -- MSP:Tipo_Ano
);

-- What O_SLDMSP answers for a loan number and concept code (0 when absent).
CREATE TABLE balances (
  position INTEGER PRIMARY KEY,
  loan     TEXT NOT NULL,             -- MSP:PRESTAMO
  concept  TEXT NOT NULL,             -- CMP:CONCEPTO
  balance  NOT NULL,
  UNIQUE (loan, concept)
);

-- One settled run, written with all its rows in one transaction. A run id
-- is never given again, even after its run is deleted.
CREATE TABLE runs (
  run_id       INTEGER PRIMARY KEY AUTOINCREMENT,
  settled_at   TEXT NOT NULL,         -- UTC, 'YYYY-MM-DDTHH:MM:SSZ'
  period       TEXT NOT NULL,         -- periods.code
  payroll_type TEXT NOT NULL,         -- payroll_types.code
  module       TEXT NOT NULL,         -- path of the module build called
  module_hash  TEXT NOT NULL,         -- 64-bit FNV-1a of its bytes, hex
  host_version TEXT NOT NULL,         -- version of this program
  threads      INTEGER NOT NULL,      -- threads that settled it
  loans        INTEGER NOT NULL       -- loans settled
);

-- Every entry appended to GLO:TAB_N, in queue order (seq from 1).
CREATE TABLE postings (
  run_id        INTEGER NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE,
  seq           INTEGER NOT NULL,
  loan_position INTEGER NOT NULL,     -- loans.position of the call
  prestamo      TEXT NOT NULL,        -- MSP:PRESTAMO and MSP:EMPLEADO as positioned
  empleado      TEXT NOT NULL,
  concepto      TEXT NOT NULL,        -- TAB_N:Concepto
  valor         NOT NULL,             -- TAB_N:Valor, the 8-byte real exactly
  PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;

-- Every trace line, in the order of the calls and within each call (seq from 1).
CREATE TABLE trace_lines (
  run_id        INTEGER NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE,
  seq           INTEGER NOT NULL,
  loan_position INTEGER NOT NULL,
  line          TEXT NOT NULL,        -- RRU:Linea without its trailing blanks
  PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;

-- The two loan fields as each call left them in MSP:RECORD.
CREATE TABLE loan_results (
  run_id        INTEGER NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE,
  loan_position INTEGER NOT NULL,
  prestamo      TEXT NOT NULL,
  empleado      TEXT NOT NULL,
  f_ult_int     TEXT,                 -- MSP:F_Ult_Int; NULL for no date
  per_i         INTEGER NOT NULL,     -- MSP:Per_I
  PRIMARY KEY (run_id, loan_position)
) WITHOUT ROWID;

-- A run's results by loan: its postings by call, and its calls by loan
-- number (queue order is the primary key of postings).
CREATE INDEX postings_by_loan ON postings (run_id, loan_position);
CREATE INDEX loan_results_by_prestamo ON loan_results (run_id, prestamo);

-- A run's results go with it also where foreign keys are off (the default
-- of SQLite's own shell), so that a run deleted by hand leaves none behind.
CREATE TRIGGER runs_delete_results AFTER DELETE ON runs
BEGIN
  DELETE FROM postings WHERE run_id = old.run_id;
  DELETE FROM trace_lines WHERE run_id = old.run_id;
  DELETE FROM loan_results WHERE run_id = old.run_id;
END;
