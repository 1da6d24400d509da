"""Random but meaningful payroll run files, for checking the module against
the settlement model (scripts/check-model).

Each file is one payroll period with its payroll type, system settings,
a handful of concepts with their own settings, and many loans. The values are
drawn from the cases that matter to the rules: both interest methods, both
year bases, both rate kinds, due and not-due loans, charges, missing
settings, February and month ends, period cuts, zero, negative and huge
amounts, empty texts, and trace switches in every form.
"""

import calendar
import datetime
import random

LAST_DAY = datetime.date.max.toordinal()

# What a setting may hold; None leaves it out of the run file.
SWITCHES = [None, "0", "1", "", "No", "-1", "256", "2.7", "0.9", " 1", "1e5", "99999999999", "+1", "-256", "\t1",
            "1.", "-0.5", "2147483648", "-2147483649", "256.5", "255", "\u0663", "0x1", "1,5", "+-1", ".", "-", "1" * 400,
            "- 1", "1 000", "  -1  ", "-0", "4294967297", "-4294967295", "511", "0." + "9" * 40, "1" * 1023]
METHODS = [None, "N", "N", "n", "N ", " N", "D", "D", "No", "Normal", "", "d", "DIAS", "X", "N" + " " * 900, "\u00d1"]
RATE_KINDS = [None, "A", "a", "", "S", " A", "Anual", "N", "A ", "\u00c1", "\u00d1"]
PERIOD_COUNTS = [None, "12", "12", "0", "-3", "No", "", "2.5", "1", "1000000", "12abc", ".5", "7.", "24", "3", "0.25",
                 "0." + "0" * 320 + "1", "0." + "0" * 300 + "1", "1" + "0" * 400, "-0", "0.333", " 12", "\t12", "1e-5",
                 "0.2", "0.125", "0.1", "1" * 30, "6.000000000000001", "\u0661\u0662"]
PAYS = ["A", "V"] * 4 + ["", "N", "a", "v", " "]
YEAR_BASES = ["J", "J", "", "360", "j", "J ", " J", "C", "J" + " " * 18, "Ja"]
DAYS = [30, 30, 31, 15, 7, 14, 30.9, 31.5, 0, -5, 28, 29, 365, 1e12, -1e12, 16, -0.5, 0.5, 2147483647.5, 2147483648,
        -2147483649, 1e308, -1e308, 5e-324, 29.999999999999996]
NUMERATORS = [1, 1, 0, 2.5, -1, 3, 0.1, 1e300, 1 / 3]
DENOMINATORS = [30, 30, 15, 0, 1, 0.001, -30, 7, 1e306, 5e-324, -0.0, 1e-310]
PER_I = [None, 0, 0, 30, 15, 31, 60, 365, 1, -10, 2**31 - 1, -(2**31), 90]


def amount(rng):
    """An amount of money, mostly ordinary, sometimes on an edge."""
    roll = rng.random()
    if roll < 0.45:
        return round(rng.uniform(0, 5_000_000), 2)
    if roll < 0.6:
        return rng.randrange(0, 2_000_000) + 0.5
    if roll < 0.7:
        return float(rng.randrange(0, 3_000_000))
    if roll < 0.78:
        return -round(rng.uniform(0, 100_000), 2)
    if roll < 0.85:
        return 0
    return rng.choice([1e15 + 0.5, 123456789012.345, 1e300, -1e300, 4503599627370497.0, 1e-9, 0.49999999999999994,
                       2.5, 0.5, 1.5, 999999999999999.5, 1e22, 0.4999999999999999, 5e-324, 1.7976931348623157e308,
                       0.1 + 0.2, 1 / 3, 2e6 / 3, -0.5, 99999999999999.95, 0.000123456789012345678,
                       100000000000000.5, 123456789012344.5, 1000000000000005.0, -100000000000000.5])


def rate(rng):
    roll = rng.random()
    if roll < 0.6:
        return round(rng.uniform(0, 60), rng.choice([0, 1, 2, 4]))
    if roll < 0.65:
        # A whole base for the compound rate: with a period count of 0.2, 0.25,
        # 0.125 or 0.1 its power is a whole number, and from these bases one of
        # 54 bits, which lies halfway between two reals when it is odd.
        base = rng.choice([rng.randint(1449, 1782), rng.randint(9489, 11584), rng.randint(98, 107),
                           rng.randint(38, 43), rng.randint(100, 99999)])
        return 100.0 * (base - 1)
    if roll < 0.7:
        return (rng.randint(0, 10**rng.randint(1, 8)) + 0.5) / 1e6  # its rate as a fraction ends in half of 10^-8
    return rng.choice([24, 0, -5, 1.123456789, 12.5, 36, 1e9, 1e-12, -150, -100, 100, 0.000000005, 99.999999995,
                       1e20, -1e20, 999999999.999999, 999999999.9999995, -999999999.999999])


def text(rng, most, alphabet="ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"):
    if rng.random() < 0.05:
        alphabet = "AÑé€x "  # several bytes to a character: cuts fall inside them
        most = max(1, most // 3)
    roll = rng.random()
    if roll < 0.05:
        return ""
    if roll < 0.08:
        return " " * rng.randint(1, most)
    length = rng.randint(1, most)
    body = "".join(rng.choice(alphabet) for _ in range(length))
    if rng.random() < 0.1 and length < most:
        body += " "
    return body


def iso(day):
    return datetime.date.fromordinal(min(max(day, 1), LAST_DAY)).isoformat()


def period(rng):
    """First and last day of a payroll period, as day numbers (0 for none)."""
    year = rng.choice([2023, 2024, 2024, 2025, 2000, 1900, 2100, 1, 9999])
    month = rng.randint(1, 12)
    first = datetime.date(year, month, 1).toordinal()
    month_end = first + calendar.monthrange(year, month)[1] - 1
    kind = rng.random()
    if kind < 0.35:
        return first, month_end
    if kind < 0.5:
        return first + 15, month_end
    if kind < 0.6:
        return first, first + 14
    if kind < 0.7:
        start = first + rng.randint(0, 27)
        return start, start + 6
    if kind < 0.78:
        feb_end = datetime.date(year, 3, 1).toordinal() - 1
        return feb_end - rng.randint(0, 40), feb_end - rng.choice([0, 0, 1, 2])
    if kind < 0.84:
        return month_end - 3, month_end - 10  # ends before it begins
    if kind < 0.88:
        return rng.choice([(0, month_end), (first, 0), (0, 0)])
    start = first + rng.randint(-40, 40)
    return start, start + rng.randint(0, 70)


def date_near(rng, day):
    if day <= 0:
        day = datetime.date(2024, 1, 1).toordinal()
    return max(1, day + rng.randint(-400, 40))


def run_file(rng, loans):
    """One payroll run: a period, its settings and concepts, and `loans` loans."""
    ini, fin = (min(max(day, 0), LAST_DAY) for day in period(rng))
    run = {
        "GLO:ANO": rng.choice(["2024", "", "2024 ", "99", "año 2024 " + "x" * 21]),
        "GLO:MES": rng.choice(["03", "", "12", "1 "]),
        "CPR:RECORD": {"CPR:F_Ini": iso(ini) if ini else rng.choice([None, ""]),
                       "CPR:F_Fin": iso(fin) if fin else None},
        "TNM:RECORD": {"TNM:Dias": rng.choice(DAYS), "TNM:Fct_Num": rng.choice(NUMERATORS),
                       "TNM:Fct_Den": rng.choice(DENOMINATORS)},
    }
    settings = {}
    for name, values in (("MSP:DEBUGTALVO", SWITCHES + [None] * 14), ("MSP:TpCalcInt", METHODS)):
        value = rng.choice(values)
        if value is not None:
            settings[name] = value
    run["settings"] = settings
    concepts, concept_settings = concepts_of(rng)
    run["concepts"] = concepts
    run["concept_settings"] = concept_settings
    run["balances"] = []
    run["loans"] = []
    reference = fin or ini
    for number in range(loans):
        concept = rng.choice(concepts)
        loan = loan_of(rng, number, concept["CMP:CONCEPTO"], reference)
        balance = loan.pop("MSP:balance", None)
        run["loans"].append(loan)
        if balance is not None or rng.random() < 0.93:
            run["balances"].append({"loan": loan["MSP:PRESTAMO"], "concept": concept["CMP:CONCEPTO"],
                                    "balance": amount(rng) if balance is None else balance})
    return run


def concepts_of(rng):
    codes = set()
    while len(codes) < rng.randint(2, 7):
        codes.add(text(rng, 9))
    concepts, settings = [], {}
    for code in sorted(codes):
        concept = {"CMP:CONCEPTO": code, "CMP:CPTO_I": rng.choice(["INT", "I", "INTE", "INT", "I2", code.encode()[:4].decode(errors="ignore"), "", "  ", "IÑT", "€"]),
                   "CMP:CPTO_C": rng.choice(["CARG", "", "CARGO-LARGO", " ", "C", "AAAÑ", "AA€", "ÑÑÑ"]),
                   "CMP:Vlr_I_Exc": rng.choice([0, 0, 0, 300, 1000.5, -250, 0.5, 1e300]),
                   "CMP:Vlr_Minimo": rng.choice([0, 0, 100000, -1, 5e6])}
        concepts.append(concept)
        add_setting(settings, code, "Msp:DEBUG", rng.choice(SWITCHES + [None] * 20))
        interest = concept["CMP:CPTO_I"]
        add_setting(settings, interest, "MSP:TipInt", rng.choice(RATE_KINDS))
        add_setting(settings, interest, "MSP:NPer", rng.choice(PERIOD_COUNTS))
        add_setting(settings, interest, "MSP:Debug", rng.choice(SWITCHES + [None] * 10))
    return concepts, settings


def add_setting(settings, concept, name, value):
    if value is not None:
        settings.setdefault(concept, {})[name] = value


def loan_of(rng, number, concept, reference):
    loan = {"concept": concept, "MSP:PRESTAMO": "P-%06d%s" % (number, rng.choice(["", "", " ", "-X"])),
            "MSP:EMPLEADO": text(rng, 20), "MSP:Pag_Interes": rng.choice(PAYS), "MSP:I": rate(rng),
            "MSP:Cuota": amount(rng), "MSP:Tipo_Ano": rng.choice(YEAR_BASES)}
    if rng.random() < 0.8:
        loan["MSP:F_Prestamo"] = iso(date_near(rng, reference) - 200)
    last = rng.random()
    if last < 0.7:
        loan["MSP:F_Ult_Int"] = iso(date_near(rng, reference))
    elif last < 0.85:
        loan["MSP:F_Ult_Int"] = rng.choice([None, ""])
    per_i = rng.choice(PER_I)
    if per_i is not None:
        loan["MSP:Per_I"] = per_i
    if rng.random() < 0.15:
        # Interest of about a whole unit and a half on this balance, over 30 of 360
        # days: the rounding then decides on a hair's breadth.
        balance = rng.randint(1, 10**rng.randint(1, 9))
        loan["MSP:I"] = (rng.randint(0, 10**rng.randint(0, 6)) + 0.5) * 1200 / balance
        loan["MSP:balance"] = balance
    if rng.random() < 0.5:
        loan["MSP:Prc_Cargo"] = rng.choice([1.25, 0, -1, 0.5, 3, 100, 1e-3])
        loan["MSP:Vlr_Base"] = amount(rng)
    for name in ("MSP:MONTO_T", "MSP:ACUM_PAG"):
        if rng.random() < 0.5:
            loan[name] = amount(rng)
    return loan


def run_files(seed, loans, per_file):
    """Run files holding `loans` loans in all, `per_file` to a file."""
    rng = random.Random(seed)
    while loans > 0:
        count = min(loans, per_file)
        loans -= count
        yield run_file(rng, count)
