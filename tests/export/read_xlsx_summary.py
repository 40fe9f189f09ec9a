#!/usr/bin/python3
"""Prints, as JSON, for each worksheet of a large XLSX workbook: its name, its row count (from
the sheet's dimension, without reading every row), its first row, and, for every worksheet
but the first, all its rows: [[name, max_row, first_row, rows or null], ...]."""
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=True)
out = []
for index, sheet in enumerate(book.worksheets):
    first = [c.value for c in next(sheet.iter_rows(max_row=1))]
    rows = None
    if index > 0:
        rows = [[c.value for c in row] for row in sheet.iter_rows()]
    out.append([sheet.title, sheet.max_row, first, rows])
json.dump(out, sys.stdout, ensure_ascii=True)
