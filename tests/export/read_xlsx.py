#!/usr/bin/python3
"""Prints every worksheet of an XLSX workbook as JSON, as openpyxl reads it:
[[sheet name, [[[value, data type], ...] per row]], ...]."""
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=True)
out = []
for sheet in book.worksheets:
    rows = [[[cell.value, cell.data_type] for cell in row] for row in sheet.iter_rows()]
    out.append([sheet.title, rows])
json.dump(out, sys.stdout, ensure_ascii=True)
