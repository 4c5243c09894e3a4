#!/usr/bin/env python3
"""Reads a JUnit file with a strict XML parser (ElementTree over expat) and
prints its tree as JSON: the root's attributes and, per suite, its attributes,
its test cases (attributes, the failure, error or skipped element of each,
and the attributes of each of its properties) and its system-err text. A file that is not well-formed XML prints the
parser's message on stderr and exits 1."""
import json
import sys
import xml.etree.ElementTree as ET


def outcome(element):
    if element is None:
        return None
    return {"attrib": dict(element.attrib), "text": element.text or ""}


def main(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        print(f"{path}: {e}", file=sys.stderr)
        return 1
    suites = []
    for s in root.findall("testsuite"):
        cases = []
        for c in s.findall("testcase"):
            cases.append({"attrib": dict(c.attrib), "failure": outcome(c.find("failure")),
                          "error": outcome(c.find("error")), "skipped": c.find("skipped") is not None,
                          "properties": [dict(p.attrib) for p in c.findall("properties/property")]})
        err = s.find("system-err")
        suites.append({"attrib": dict(s.attrib), "cases": cases,
                       "system_err": err.text if err is not None else None})
    json.dump({"tag": root.tag, "attrib": dict(root.attrib), "suites": suites}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
