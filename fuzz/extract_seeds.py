#!/usr/bin/env python3
"""Fuzz seeds from the project's own test sources: every raw string literal that holds a GenICam
description goes to the XML corpus, and the formulas inside them to the formula corpus.

    extract_seeds.py <repo> <xml folder> <formula folder>
"""
import html
import pathlib
import re
import sys

RAW = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
FORMULA = re.compile(r"<Formula[A-Za-z]*>([^<]*)<")


def main():
    repo, xml_dir, formula_dir = (pathlib.Path(a) for a in sys.argv[1:4])
    texts = []
    for path in sorted((repo / "tests").rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        for m in RAW.finditer(path.read_text(errors="replace")):
            body = m.group(2)
            if "<RegisterDescription" in body or "<Integer" in body or "<Category" in body:
                texts.append((path.stem, body))
    formulas = set()
    for i, (stem, body) in enumerate(texts):
        (xml_dir / f"test_{stem}_{i}.xml").write_text(body)
        formulas.update(html.unescape(f) for f in FORMULA.findall(body))
    for i, f in enumerate(sorted(formulas)):
        (formula_dir / f"test_{i}.txt").write_text(f)
    print(f"{len(texts)} test descriptions, {len(formulas)} formulas")


if __name__ == "__main__":
    main()
