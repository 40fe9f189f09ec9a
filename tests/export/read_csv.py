#!/usr/bin/python3
"""Prints the rows of a UTF-8 CSV file as JSON."""
import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    json.dump(list(csv.reader(f)), sys.stdout, ensure_ascii=True)
