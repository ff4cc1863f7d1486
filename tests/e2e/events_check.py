"""Reads an event channel's stream (-eventfd N) the way a strict front end
would and checks what holds for every run:

    from events_check import check_stream
    events = check_stream(test, data, "install")   # -> list of dicts

Every line is one strict JSON object (no raw control characters, no
duplicate keys, no NaN), valid against docs/events.schema.json (which
refers to the preview and package report schemas), with `type` and `time`
first; times never go back; `start` comes first and names the mode; exactly
one `verdict`, and it is the last event.
"""

import json
from pathlib import Path

import jsonschema

DOCS = Path(__file__).resolve().parents[2] / "docs"
SCHEMA_PATH = DOCS / "events.schema.json"

_validator = None


def validator():
    global _validator
    if _validator is None:
        schemas = {name: json.loads((DOCS / name).read_text(encoding="utf-8"))
                   for name in ("events.schema.json", "preview.schema.json",
                                "package-report.schema.json")}
        schema = schemas["events.schema.json"]
        cls = jsonschema.validators.validator_for(schema)
        cls.check_schema(schema)
        # The schemas refer to each other by file name (Debian 12's
        # jsonschema: a resolver with a store).
        store = {(DOCS / name).as_uri(): value for name, value in schemas.items()}
        resolver = jsonschema.RefResolver(SCHEMA_PATH.as_uri(), schema, store=store)
        _validator = cls(schema, resolver=resolver)
    return _validator


def _pairs(pairs):
    keys = [k for k, _ in pairs]
    assert len(set(keys)) == len(keys), f"duplicate keys in {keys}"
    return dict(pairs)


def _no_constant(name):
    raise AssertionError(f"an event holds {name}, which is not JSON")


def parse(data):
    """The events of a stream (bytes), each line parsed strictly."""
    text = data.decode("utf-8")
    assert text == "" or text.endswith("\n"), f"the stream ends inside a line: {text[-200:]!r}"
    events = []
    for line in text.splitlines():
        event = json.loads(line, strict=True, object_pairs_hook=_pairs,
                           parse_constant=_no_constant)
        assert list(event)[:2] == ["type", "time"], line
        events.append(event)
    return events


def check_stream(test, data, mode, cancelled=False):
    """The events of a whole run's stream, checked as above; `cancelled`: the
    run was ended by a termination signal before its work changed anything."""
    events = parse(data)
    test.assertTrue(events, "no event at all")
    for event in events:
        errors = sorted(validator().iter_errors(event), key=str)
        test.assertFalse(errors, f"{event}: {errors[:1]}")
    times = [event["time"] for event in events]
    test.assertEqual(times, sorted(times), "time went back")
    test.assertEqual(events[0]["type"], "start")
    test.assertEqual(events[0]["mode"], mode)
    verdicts = [event for event in events if event["type"] == "verdict"]
    test.assertEqual(len(verdicts), 1, verdicts)
    test.assertEqual(events[-1]["type"], "verdict")
    if cancelled:
        test.assertEqual(events[-1]["result"], "cancelled")
    else:
        test.assertEqual(events[-2], {**events[-2], "type": "phase", "phase": "done"})
    return events


def of_type(events, kind):
    return [event for event in events if event["type"] == kind]
