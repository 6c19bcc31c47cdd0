"""Competency requirements, compliance statuses and compliance reports read from JSON."""

import json

import pytest

from verided._verided import CompetencyRequirement, ComplianceReport, ComplianceStatus, HumanCompetency

NAMES = ["ethical_judgment", "relationship_capital", "contextual_wisdom", "creative_synthesis",
         "emotional_intelligence", "cultural_navigation"]


def report_text(**changes):
    report = {
        "title": "Q1",
        "framework": "VRIX v0.8.0",
        "overall_status": "Compliant",
        "sections": [{
            "title": "Keys", "description": "d", "status": "NonCompliant",
            "findings": [{"finding_id": "F-1", "severity": "High", "title": "t", "description": "d"},
                         {"finding_id": "F-2", "severity": "Info", "title": "t", "description": "d",
                          "remediation": "fix"}],
        }],
        "generated_at": "2024-05-01T14:00:00.5+02:00",
        "total_findings": 7,
        "critical_findings": 1,
    }
    report.update(changes)
    return json.dumps({k: v for k, v in report.items() if v is not None})


class TestHumanCompetency:
    def test_all_in_order_and_fresh(self):
        first, second = HumanCompetency.all(), HumanCompetency.all()
        assert [repr(c) for c in first] == [f"HumanCompetency.{n}" for n in NAMES]
        assert first is not second and first[0] is not second[0]
        assert [getattr(HumanCompetency, n)() for n in NAMES] == first

    def test_comparison(self):
        a, b = HumanCompetency.ethical_judgment(), HumanCompetency.ethical_judgment()
        assert a == b and not (a != b)
        assert a != HumanCompetency.cultural_navigation()
        assert a != "ethical_judgment"
        with pytest.raises(TypeError):
            a < b
        with pytest.raises(TypeError):
            hash(a)
        with pytest.raises(TypeError):
            HumanCompetency()


class TestCompetencyRequirement:
    @pytest.mark.parametrize("level, stored", [(0, 1), (1, 1), (3, 3), (5, 5), (9, 5), (255, 5)])
    def test_level_clamped(self, level, stored):
        r = CompetencyRequirement(HumanCompetency.creative_synthesis(), level, "why")
        assert r.min_level == stored and r.justification == "why"
        assert r.competency == HumanCompetency.creative_synthesis()
        assert repr(r) == f"CompetencyRequirement(creative_synthesis, level={stored})"

    @pytest.mark.parametrize("level", [256, -1])
    def test_level_out_of_range(self, level):
        with pytest.raises(OverflowError):
            CompetencyRequirement(HumanCompetency.ethical_judgment(), level, "why")

    def test_competency_type(self):
        with pytest.raises(TypeError, match="is not an instance of 'HumanCompetency'"):
            CompetencyRequirement("ethical_judgment", 3, "why")


class TestComplianceStatus:
    @pytest.mark.parametrize(
        "make, value, compliant",
        [
            (ComplianceStatus.compliant, "Compliant", True),
            (ComplianceStatus.partially_compliant, "Partially Compliant", False),
            (ComplianceStatus.non_compliant, "Non-Compliant", False),
            (ComplianceStatus.indeterminate, "Indeterminate", False),
        ],
    )
    def test_values(self, make, value, compliant):
        s = make()
        assert s.value == value and repr(s) == f"ComplianceStatus.{value}" and s.is_compliant() is compliant
        assert s == make()
        with pytest.raises(TypeError):
            hash(s)


class TestComplianceReport:
    def test_read_and_attributes(self):
        r = ComplianceReport.from_json(report_text())
        assert (r.title, r.framework, r.total_findings, r.critical_findings, r.section_count) == (
            "Q1", "VRIX v0.8.0", 7, 1, 1)
        assert r.overall_status == ComplianceStatus.compliant()
        assert r.overall_status is not r.overall_status
        assert repr(r) == 'ComplianceReport(framework="VRIX v0.8.0", status=Compliant, findings=7)'

    def test_written_pretty_in_utc(self):
        r = ComplianceReport.from_json(report_text())
        text = r.to_json()
        assert text.startswith('{\n  "title": "Q1",\n  "framework": "VRIX v0.8.0",\n')
        assert '"generated_at": "2024-05-01T12:00:00.500Z"' in text
        assert '"remediation": null' in text
        assert not text.endswith("\n")
        back = json.loads(text)
        assert list(back) == ["title", "framework", "overall_status", "sections", "generated_at",
                              "total_findings", "critical_findings"]
        assert ComplianceReport.from_json(text).to_json() == text

    def test_empty_sections(self):
        r = ComplianceReport.from_json(report_text(sections=[]))
        assert r.section_count == 0 and '"sections": [],' in r.to_json()

    def test_framework_escaped_in_repr(self):
        r = ComplianceReport.from_json(report_text(framework='say "x"\n'))
        assert repr(r).startswith('ComplianceReport(framework="say \\"x\\"\\n", status=')

    @pytest.mark.parametrize(
        "changes, fragment",
        [
            ({"critical_findings": None}, "critical_findings"),
            ({"overall_status": "Partially Compliant"}, "Partially Compliant"),
            ({"overall_status": "compliant"}, "compliant"),
            ({"total_findings": -1}, "-1"),
            ({"generated_at": "2024-05-01T14:00:00"}, ""),
        ],
    )
    def test_reader_refusals(self, changes, fragment):
        with pytest.raises(ValueError) as e:
            ComplianceReport.from_json(report_text(**changes))
        message = str(e.value)
        assert message.startswith("invalid JSON: ") and fragment in message
        assert " at line 1 column " in message

    def test_no_constructor(self):
        with pytest.raises(TypeError):
            ComplianceReport()
