#!/usr/bin/python3
"""The project's independent model of the settlement rules, in plain Python.

Given a payroll run file (the JSON that `talvo run` reads), it works out what
each call of TALVO leaves behind: the postings, the trace lines, the two loan
fields it may fill in and the host services it asks, in the shape of the
calls of `talvo run --json`. Python floats are IEEE doubles, so every amount
is worked out in the same order of operations as the rules give it and must
agree with the module bit for bit.

It is written from the rules alone, not from the module's code, so that the
two can check each other (scripts/check-model). Where the rules leave a
choice open it follows docs/choices.md.

Usage: settlement_model.py RUN.json   (prints the calls as JSON)
"""

import datetime
import decimal
import fractions
import json
import math
import re
import struct
import sys

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

# Decimal arithmetic wide enough for the whole-unit rounding of any double.
_DECIMAL = decimal.Context(prec=420, rounding=decimal.ROUND_HALF_UP, Emax=999999, Emin=-999999)
# The compound rate's power: far more digits than a double needs, so that the
# nearest double is found whenever the exact power is not on a midpoint.
_POWER = decimal.Context(prec=60, rounding=decimal.ROUND_HALF_EVEN)

# ---- texts ------------------------------------------------------------------


def blank(text):
    return text.strip(" ") == ""


def rstrip_blanks(text):
    return text.rstrip(" ")


def equal_text(text, wanted):
    return rstrip_blanks(text) == wanted


def upper_ascii(text):
    return "".join(c.upper() if "a" <= c <= "z" else c for c in text)


def first_bytes(text, count):
    """The first `count` bytes of a UTF-8 text (cuts are made at bytes)."""
    return text.encode("utf-8")[:count].decode("utf-8", errors="replace")


_NUMBER = re.compile(r" *([+-]?)([0-9]+\.?[0-9]*|\.[0-9]+)")


def text_as_number(text):
    """A setting's text read as a number: 0 when it holds none at its start."""
    match = _NUMBER.match(text)
    if not match:
        return 0.0
    return float(match.group(1) + match.group(2))


def saturate_int32(value):
    if math.isnan(value):
        return 0
    if value >= INT32_MAX:
        return INT32_MAX
    if value <= INT32_MIN:
        return INT32_MIN
    return int(value)  # toward zero


def switch_from_text(text):
    """A trace switch: the number cut to 32 bits, its lowest 8 bits kept."""
    return saturate_int32(text_as_number(text)) & 0xFF


def fifteen_digits(value):
    """The 15-significant-digit decimal form of a finite double."""
    return decimal.Decimal(format(value, ".14e"))


def real_text(value):
    if math.isnan(value):
        return "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    if value == 0:
        return "0"
    text = format(fifteen_digits(value), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def round_decimal(value, places):
    """Half away from zero at `places` decimals, from the 15-digit form."""
    if not math.isfinite(value):
        return value
    exponent = decimal.Decimal(1).scaleb(-places)
    return float(fifteen_digits(value).quantize(exponent, context=_DECIMAL))


def whole_units(value):
    return round_decimal(value, 0)


def decided_by_fifteen_digits(value):
    """Whether the whole-unit rounding of the 15-digit form and of the exact binary value differ."""
    if not math.isfinite(value):
        return False
    exact = float(decimal.Decimal(value).quantize(decimal.Decimal(1), context=_DECIMAL))
    return exact != whole_units(value)


def integer_text(value):
    return str(value)


# ---- dates ------------------------------------------------------------------

# Day numbers count from 01.01.0001 = 1; 0 is no date (31.12.0000).


def day_number(text):
    if text is None or text == "":
        return 0
    return datetime.date.fromisoformat(text).toordinal()


def civil(day):
    """Year, month and day of any day number, proleptic Gregorian."""
    z = day + 305  # days since 01.03.0000
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    year = yoe + era * 400
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    dom = doy - (153 * mp + 2) // 5 + 1
    month = mp + 3 if mp < 10 else mp - 9
    return (year + 1 if month <= 2 else year), month, dom


def year_days(year):
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    return 366 if leap else 365


def date_text(day):
    if day == 0:
        return ""
    year, month, dom = civil(day)
    return "%02d.%02d.%04d" % (dom, month, year)


def iso_date(day):
    if day <= 0:
        return None
    try:
        return datetime.date.fromordinal(day).isoformat()
    except ValueError:
        return None


# ---- the call ---------------------------------------------------------------


class Host:
    """The run's settings and balances, answering the services as the stand-in does."""

    def __init__(self, run):
        self.settings = run.get("settings", {})
        self.concept_settings = run.get("concept_settings", {})
        self.balances = {(b["loan"], b["concept"]): float(b["balance"]) for b in run.get("balances", [])}
        self.calls = []

    def leervsv(self, name, description, kind, default):
        result = self.settings.get(name, default)
        self.calls.append({"service": "LEERVSV", "args": [name, 0, description, kind, default, None, None], "result": result})
        return result

    def varcptgen(self, concept, name):
        result = self.concept_settings.get(concept, {}).get(name, "")
        self.calls.append({"service": "VARCPTGEN", "args": [concept, "No", "No", name, 0], "result": result})
        return result

    def balance(self, loan, concept):
        result = self.balances.get((loan, concept), 0.0)
        self.calls.append({"service": "O_SLDMSP", "args": [loan, concept, 0, 0, None], "result": result})
        return result


def real(record, name):
    return float(record.get(name, 0))


def period_days(cpr, tnm):
    count = day_number(cpr.get("CPR:F_Fin")) - day_number(cpr.get("CPR:F_Ini")) + 1
    dias = real(tnm, "TNM:Dias")
    if dias < count:
        count = saturate_int32(dias)
    return count


class Call:
    def __init__(self, run, host, loan, concept):
        self.run, self.host, self.msp, self.cmp = run, host, loan, concept
        self.cpr = run.get("CPR:RECORD", {})
        self.tnm = run.get("TNM:RECORD", {})
        self.trace = []
        self.postings = []
        self.f_ult_int = day_number(loan.get("MSP:F_Ult_Int"))
        self.per_i = int(loan.get("MSP:Per_I", 0))
        self.debug = 0
        self.debug_cpt = 0
        self.cuota = real(loan, "MSP:Cuota")
        self.vlr_int = 0.0
        self.paths = []  # the ways the call went, for the checker's summary

    def text(self, record, name):
        return record.get(name, "")

    def write(self, pieces):
        line = first_bytes("".join(pieces), 1500)
        self.trace.append(rstrip_blanks(line))

    def post(self, code, amount):
        if amount > 0 and math.isfinite(amount):
            self.postings.append({"TAB_N:Concepto": first_bytes(code, 4), "TAB_N:Valor": amount})

    def settle(self):
        concepto = self.text(self.cmp, "CMP:CONCEPTO")
        prestamo = self.text(self.msp, "MSP:PRESTAMO")
        self.debug = switch_from_text(self.host.leervsv("MSP:DEBUGTALVO", "Visualiza proceso TALVO", "Numerica", "0"))
        self.debug_cpt = switch_from_text(self.host.varcptgen(concepto, "Msp:DEBUG"))
        if self.debug_cpt:
            self.debug = 1
        if self.debug:
            self.write([" INICIA TALVO ", prestamo, " EMPLEADO ", self.text(self.msp, "MSP:EMPLEADO"),
                        " MSP:Cuota ", real_text(real(self.msp, "MSP:Cuota")), " Ano ",
                        self.run.get("GLO:ANO", ""), " Mes ", self.run.get("GLO:MES", "")])
        cpto_i = self.text(self.cmp, "CMP:CPTO_I")
        pag = self.text(self.msp, "MSP:Pag_Interes")
        if not blank(cpto_i) and (equal_text(pag, "A") or equal_text(pag, "V")):
            self.interest(cpto_i)
            self.post(cpto_i, self.vlr_int)
        self.host.balance(prestamo, concepto)
        if not blank(concepto):
            self.post(concepto, self.cuota)
        cpto_c = self.text(self.cmp, "CMP:CPTO_C")
        if not blank(cpto_c) and real(self.msp, "MSP:Prc_Cargo") > 0:
            self.post(cpto_c, self.charge())

    def interest(self, cpto_i):
        host = self.host
        self.method = first_bytes(host.leervsv("MSP:TpCalcInt", "Tipo de Calculo De Interses N-Normal , D-Dias",
                                               "Afanumerica", "N"), 4)
        tipint = host.varcptgen(cpto_i, "MSP:TipInt")
        self.tipint = first_bytes(tipint, 1) if tipint else " "
        self.nper = text_as_number(host.varcptgen(cpto_i, "MSP:NPer"))
        self.debug_cpt = switch_from_text(host.varcptgen(cpto_i, "MSP:Debug"))
        if self.debug:
            self.write([" PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I ", cpto_i, " LOC:TpCalcInt ", self.method,
                        " LOC:TIPINT ", self.tipint, " LOC:NPER ", real_text(self.nper)])
        if upper_ascii(rstrip_blanks(self.method)) == "N":
            self.periodic()
        else:
            self.day_count()

    def balance(self):
        return self.host.balance(self.text(self.msp, "MSP:PRESTAMO"), self.text(self.cmp, "CMP:CONCEPTO"))

    def periodic(self):
        msp = self.msp
        days = period_days(self.cpr, self.tnm)
        dia_int = float(days)
        sld = whole_units(self.balance() - real(self.cmp, "CMP:Vlr_I_Exc"))
        fin = day_number(self.cpr.get("CPR:F_Fin"))
        dia_ano = float(year_days(civil(fin)[0])) if equal_text(self.text(msp, "MSP:Tipo_Ano"), "J") else 360.0
        rate = real(msp, "MSP:I")
        if self.debug_cpt:
            self.write([" SALDO ", real_text(sld), " DIAS ANO ", real_text(dia_ano), " MSP:I ", real_text(rate),
                        " DiaAno$ ", real_text(dia_ano), " DiaInt$ ", real_text(dia_int)])
        wint = 0.0
        compound = upper_ascii(rstrip_blanks(self.tipint)) == "A"
        self.paths.append("periodic compound" if compound else "periodic simple")
        if compound:
            if not self.nper > 0:
                self.nper = 2.0
            wint_decimal = packed_rate(rate / 100)
            wint = float(wint_decimal)
            prc = power(float(wint_decimal + 1), 1 / self.nper) - 1
        else:
            prc = rate / 100 / dia_ano * dia_int
        if self.debug_cpt:
            self.write([" SALDO ", real_text(sld), " PrcInt$ ", real_text(prc), " LOC:NPER ", real_text(self.nper),
                        " WINT ", real_text(wint), " CuotaK$ ", real_text(self.cuota)])
        vlr = self.interest_amount(sld * prc)
        if not vlr > 0:
            vlr = 0.0
        self.vlr_int = vlr
        if sld + vlr < self.cuota:
            self.cuota = sld + vlr
        if self.debug:
            self.write([" CuotaK$ ", real_text(self.cuota), " VlrInt$ ", real_text(vlr), " PrcInt$ ", real_text(prc),
                        " MSP:Pag_Interes ", self.text(msp, "MSP:Pag_Interes")])
            self.write([" SldTtl$ ", real_text(sld), " MSP:MONTO_T ", real_text(real(msp, "MSP:MONTO_T")),
                        " MSP:ACUM_PAG ", real_text(real(msp, "MSP:ACUM_PAG")),
                        " CMP:Vlr_I_Exc ", real_text(real(self.cmp, "CMP:Vlr_I_Exc")),
                        " MSP:I ", real_text(rate), " DiaAno$ ", real_text(dia_ano),
                        " PrcInt$ ", real_text(prc), " VlrInt$ ", real_text(vlr)])

    def day_count(self):
        msp = self.msp
        days = period_days(self.cpr, self.tnm)
        if self.f_ult_int <= 0:
            self.f_ult_int = day_number(msp.get("MSP:F_Prestamo"))
        if self.per_i == 0:
            self.per_i = days
        sld = whole_units(self.balance() - real(self.cmp, "CMP:Vlr_I_Exc"))
        fin = day_number(self.cpr.get("CPR:F_Fin"))
        ini = day_number(self.cpr.get("CPR:F_Ini"))
        _, fin_month, fin_day = civil(fin)
        exc = 30 - fin_day if fin_month == 2 and fin_day >= 28 else 0
        due = self.f_ult_int + self.per_i <= fin + exc
        self.paths.append("day count due" if due else "day count not due")
        if not due:
            if self.debug_cpt:
                self.write(["Prestamo ", rstrip_blanks(self.text(msp, "MSP:PRESTAMO")),
                            " empleado ", rstrip_blanks(self.text(msp, "MSP:EMPLEADO")),
                            " Intereses No Generados ", " MSP:F_Ult_Int ", date_text(self.f_ult_int),
                            " + MSP:Per_I ", integer_text(self.per_i), " Mayor que CPR:F_Fin ", date_text(fin),
                            " +  DiasExc# ", integer_text(exc)])
            return
        span_end = min(fin, ini + days - 1)
        if equal_text(self.text(msp, "MSP:Tipo_Ano"), "J"):
            dia_ano = float(year_days(civil(fin)[0]))
            dia_int = float(span_end - self.f_ult_int)
        else:
            dia_ano = 360.0
            yf, mf, df = civil(span_end)
            yu, mu, du = civil(self.f_ult_int)
            dia_int = float((yf - yu) * 360 + (mf - mu) * 30 + (df - du))
        prc = real(msp, "MSP:I") / 100 / dia_ano * dia_int
        if equal_text(self.text(msp, "MSP:Pag_Interes"), "V"):
            sld = sld - self.cuota
        vlr = self.interest_amount(sld * prc)
        self.vlr_int = vlr if vlr > 0 else 0.0

    def interest_amount(self, product):
        if decided_by_fifteen_digits(product):
            self.paths.append("interest rounded on its 15-digit form")
        return whole_units(product)

    def charge(self):
        msp, tnm = self.msp, self.tnm
        base = real(msp, "MSP:Vlr_Base")
        if not real(self.cmp, "CMP:Vlr_Minimo") < base:
            return 0.0
        days = period_days(self.cpr, tnm)
        if not self.balance() > 0:
            return 0.0
        den = real(tnm, "TNM:Fct_Den")
        if den == 0:
            return 0.0
        self.paths.append("charge worked out")
        numerator = real(msp, "MSP:Prc_Cargo") / 100 * base * days * real(tnm, "TNM:Fct_Num")
        return numerator / (den * 1000)


def packed_rate(value):
    """WINT: the rate at 8 decimals, as a packed decimal of 15 digits."""
    if math.isnan(value):
        return decimal.Decimal(0)
    limit = decimal.Decimal("9999999.99999999")
    if math.isinf(value):
        return limit.copy_sign(decimal.Decimal(value))
    rounded = fifteen_digits(value).quantize(decimal.Decimal("1e-8"), context=_DECIMAL)
    return max(-limit, min(limit, rounded))


def power(base, exponent):
    """The double nearest to base raised to exponent, both taken exactly."""
    if math.isnan(base) or math.isnan(exponent):
        return math.nan
    if exponent == 0:
        return 1.0
    if base == 0:
        return 0.0 if exponent > 0 else math.inf
    if math.isinf(base) or math.isinf(exponent):
        return math.pow(base, exponent)
    if base < 0:
        if not exponent.is_integer():
            return math.nan
        magnitude = power(-base, exponent)
        return -magnitude if exponent % 2 == 1 else magnitude
    if base == 1:
        return 1.0
    b = decimal.Decimal(base)
    e = decimal.Decimal(exponent)
    try:
        approximation = _POWER.exp(_POWER.multiply(e, _POWER.ln(b)))
        nearest = float(approximation)
    except (decimal.Overflow, OverflowError):
        return math.inf
    if nearest == 0 or math.isinf(nearest):
        return nearest
    return nearest_beside_midpoint(base, exponent, approximation, nearest)


def nearest_beside_midpoint(base, exponent, approximation, nearest):
    """The approximation picks the wrong neighbour only when the exact power
    lies on a midpoint between two doubles (as 1631 to the 5th does) or within
    a hair of one: those are decided exactly, a tie going to the even one."""
    e = fractions.Fraction(exponent)
    for neighbour in (math.nextafter(nearest, 0), math.nextafter(nearest, math.inf)):
        midpoint = (fractions.Fraction(nearest) + fractions.Fraction(neighbour)) / 2
        if abs(fractions.Fraction(approximation) - midpoint) > midpoint / 10**45:
            continue
        if e.denominator > 64 or abs(e.numerator) > 4096:
            continue  # too wide to decide exactly; no rate in use comes near
        exact_power, midpoint_power = fractions.Fraction(base) ** e.numerator, midpoint**e.denominator
        if exact_power == midpoint_power:
            return nearest if even(nearest) else neighbour
        return neighbour if (exact_power > midpoint_power) == (neighbour > nearest) else nearest
    return nearest


def even(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0] % 2 == 0


def settle_loan(run, host, loan, concepts):
    host.calls = []
    call = Call(run, host, loan, concepts[loan["concept"]])
    call.settle()
    return {
        "MSP:PRESTAMO": loan.get("MSP:PRESTAMO", ""),
        "MSP:EMPLEADO": loan.get("MSP:EMPLEADO", ""),
        "postings": call.postings,
        "trace": call.trace,
        "MSP:F_Ult_Int": iso_date(call.f_ult_int),
        "MSP:Per_I": call.per_i,
        "services": host.calls,
        "paths": call.paths + ["%d postings" % len(call.postings)] + (["traced"] if call.trace else []),
    }


def settle_run(run):
    """The calls of a run file, one per loan, in the order of its loans."""
    host = Host(run)
    concepts = {c.get("CMP:CONCEPTO", ""): c for c in run.get("concepts", [])}
    return [settle_loan(run, host, loan, concepts) for loan in run["loans"]]


def main(argv):
    if len(argv) != 2:
        print("usage: settlement_model.py RUN.json", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as source:
        run = json.load(source)
    json.dump({"calls": settle_run(run)}, sys.stdout, indent=1)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
