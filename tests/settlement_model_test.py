#!/usr/bin/python3
"""The settlement model against the worked examples of the settlement rules,
so that it is checked on its own before it is used to check the module."""

import copy
import math
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import settlement_model as model  # noqa: E402

# One loan of 1,000,000.40 over March 2024 with a period of at most 30 days.
BASE = {
    "CPR:RECORD": {"CPR:F_Ini": "2024-03-01", "CPR:F_Fin": "2024-03-31"},
    "TNM:RECORD": {"TNM:Dias": 30, "TNM:Fct_Num": 1, "TNM:Fct_Den": 30},
    "settings": {"MSP:TpCalcInt": "N"},
    "concept_settings": {"INT": {}},
    "balances": [{"loan": "P1", "concept": "PRES", "balance": 1000000.40}],
    "concepts": [{"CMP:CONCEPTO": "PRES", "CMP:CPTO_I": "INT", "CMP:CPTO_C": "CARG"}],
    "loans": [{"concept": "PRES", "MSP:PRESTAMO": "P1", "MSP:Pag_Interes": "A", "MSP:I": 24,
               "MSP:Cuota": 50000, "MSP:F_Ult_Int": "2024-02-29", "MSP:Per_I": 30}],
}


def settle(**changes):
    """The one call of BASE with `changes`: "loan", "concept", "settings",
    "interest" (settings of INT), "balance", "period", "days" (TNM:Dias)."""
    run = copy.deepcopy(BASE)
    run["loans"][0].update(changes.get("loan", {}))
    run["concepts"][0].update(changes.get("concept", {}))
    run["settings"].update(changes.get("settings", {}))
    run["concept_settings"]["INT"].update(changes.get("interest", {}))
    if "balance" in changes:
        run["balances"][0]["balance"] = changes["balance"]
    if "period" in changes:
        run["CPR:RECORD"] = {"CPR:F_Ini": changes["period"][0], "CPR:F_Fin": changes["period"][1]}
    if "days" in changes:
        run["TNM:RECORD"]["TNM:Dias"] = changes["days"]
    return model.settle_run(run)[0]


def amounts(call):
    return [(p["TAB_N:Concepto"], p["TAB_N:Valor"]) for p in call["postings"]]


class WorkedExamples(unittest.TestCase):
    def test_postings(self):
        day_count = {"MSP:TpCalcInt": "D"}
        charge = {"MSP:Prc_Cargo": 1.25, "MSP:Vlr_Base": 1000000, "MSP:Pag_Interes": ""}
        cases = [
            ("simple rate, calendar year", settle(loan={"MSP:Tipo_Ano": "J"}), [("INT", 19672), ("PRES", 50000)]),
            ("simple rate, 360 days", settle(), [("INT", 20000), ("PRES", 50000)]),
            ("compound rate, 12 periods", settle(interest={"MSP:TipInt": "A", "MSP:NPer": "12"}),
             [("INT", 18088), ("PRES", 50000)]),
            ("compound rate, no periods: 2", settle(interest={"MSP:TipInt": "a", "MSP:NPer": "No"}),
             [("INT", 113553), ("PRES", 50000)]),
            ("instalment lowered to balance plus interest", settle(balance=30000), [("INT", 600), ("PRES", 30600)]),
            ("day count, 360-day year", settle(settings=day_count), [("INT", 20667), ("PRES", 50000)]),
            ("day count, calendar year", settle(settings=day_count, loan={"MSP:Tipo_Ano": "J"}),
             [("INT", 19672), ("PRES", 50000)]),
            ("day count, instalment first", settle(settings=day_count, loan={"MSP:Pag_Interes": "V"}),
             [("INT", 19633), ("PRES", 50000)]),
            ("charge with a fraction", settle(loan=charge, period=("2024-03-01", "2024-03-15")),
             [("PRES", 50000), ("CARG", 6.25)]),
            ("no interest for a lower-case mode", settle(loan={"MSP:Pag_Interes": "a"}), [("PRES", 50000)]),
            ("concept code cut to 4 characters",
             settle(loan=charge, concept={"CMP:CPTO_C": "CARGOS"}, period=("2024-03-01", "2024-03-15")),
             [("PRES", 50000), ("CARG", 6.25)]),
            ("balance rounded half up", settle(balance=1000000.50, loan={"MSP:Cuota": 2e6}),
             [("INT", 20000), ("PRES", 1020001)]),
        ]
        for name, call, wanted in cases:
            with self.subTest(name):
                self.assertEqual(amounts(call), wanted)

    def test_due_test_with_february_allowance(self):
        cases = [  # last interest date, period end, due
            ("2023-01-31", ("2023-02-01", "2023-02-28"), True),
            ("2023-02-01", ("2023-02-01", "2023-02-28"), False),
            ("2023-01-29", ("2023-02-01", "2023-02-27"), False),
            ("2023-01-29", ("2023-02-01", "2023-02-28"), True),
        ]
        for last, period, due in cases:
            with self.subTest(last=last, period=period):
                call = settle(settings={"MSP:TpCalcInt": "D"}, loan={"MSP:F_Ult_Int": last}, period=period)
                self.assertEqual(any(code == "INT" for code, _ in amounts(call)), due)

    def test_not_due_trace_line(self):
        call = settle(settings={"MSP:TpCalcInt": "D"}, interest={"MSP:Debug": "1"},
                      loan={"MSP:F_Ult_Int": "2023-02-01", "MSP:EMPLEADO": "E-17 "},
                      period=("2023-02-01", "2023-02-28"))
        self.assertEqual(call["trace"][-1], "Prestamo P1 empleado E-17 Intereses No Generados  MSP:F_Ult_Int "
                         "01.02.2023 + MSP:Per_I 30 Mayor que CPR:F_Fin 28.02.2023 +  DiasExc# 2")

    def test_empty_loan_fields_filled_in(self):
        call = settle(settings={"MSP:TpCalcInt": "D"},
                      loan={"MSP:F_Ult_Int": None, "MSP:F_Prestamo": "2024-01-15", "MSP:Per_I": 0})
        self.assertEqual((call["MSP:F_Ult_Int"], call["MSP:Per_I"]), ("2024-01-15", 30))

    def test_day_counts_of_a_360_day_year(self):
        cases = [("2024-01-31", "2024-02-29", 28), ("2024-04-30", "2024-05-31", 31), ("2023-12-15", "2024-01-14", 29)]
        for last, end, days in cases:
            with self.subTest(last=last, end=end):
                call = settle(settings={"MSP:TpCalcInt": "D"}, days=400, balance=360e6,
                              loan={"MSP:F_Ult_Int": last, "MSP:Per_I": 1, "MSP:I": 100}, period=(last, end))
                self.assertEqual(amounts(call)[0], ("INT", days * 1e6))

    def test_shared_rules(self):
        self.assertEqual(float(model.packed_rate(1.123456789 / 100)), 0.01123457)
        self.assertEqual(model.real_text(0.24 / 366 * 30), "0.019672131147541")
        self.assertEqual([model.real_text(v) for v in (50000.0, -0.0, 1e16, -2.5e-7)],
                         ["50000", "0", "10000000000000000", "-0.00000025"])
        self.assertEqual([model.switch_from_text(t) for t in ("1", "-1", "256", "No", "", "2.7", "0.9")],
                         [1, 255, 0, 0, 0, 2, 0])
        self.assertEqual(model.whole_units(0.49999999999999994), 1.0)  # shows as 0.5
        # 1631 to the 5th lies halfway between two reals: the tie goes to the even one.
        self.assertEqual(model.power(1631.0, 5.0), 11541700626397152.0)
        self.assertEqual([model.power(4.0, 0.5), model.power(2.0, -3.0), model.power(-0.5, math.inf)], [2.0, 0.125, 0.0])
        self.assertEqual(model.date_text(model.day_number("2024-02-29")), "29.02.2024")

    def test_method_choice(self):
        for method, periodic in [("N", True), ("n", True), ("N ", True), ("", False), (" N", False), ("D", False),
                                 ("Normal", False)]:
            with self.subTest(method=method):
                call = settle(settings={"MSP:TpCalcInt": method}, loan={"MSP:F_Ult_Int": "2024-03-15"})
                self.assertEqual(any(code == "INT" for code, _ in amounts(call)), periodic)


if __name__ == "__main__":
    unittest.main()
