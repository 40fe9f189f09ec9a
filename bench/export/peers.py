#!/usr/bin/python3
"""The peers of bench_export: the same log lines written with Debian's Python libraries.
Usage: peers.py WRITER LINES PATH, WRITER one of html_pandas, html_loop, xlsx_xlsxwriter,
xlsx_openpyxl, pdf_reportlab. The lines are those bench_export makes (see log_line). Like
bench_export, which fills a line store first and exports from it, each peer first makes the
list of entries it then exports (a program's log_data), and then writes it."""
import html
import sys

LEVELS = ["tcp", "udp", "icmp", "arp", "alert", "info"]


def log_line(i):
    ts = "2026-12-21 %02d:%02d:%02d" % ((i // 3600) % 24, (i // 60) % 60, i % 60)
    level = LEVELS[i % 6]
    if i % 50 == 0:
        message = "ALERTA: Alto volumen de tráfico: 10.0.%d.%d -> 192.168.1.%d (%d pkts) <&>" % (
            (i >> 8) & 255, i & 255, i % 250, 1000 + i % 9000)
    else:
        message = "10.%d.%d.%d -> 192.168.1.%d | Puerto TCP: %d->443 Banderas: PA" % (
            (i >> 16) & 255, (i >> 8) & 255, i & 255, i % 250, 1024 + i % 60000)
    return ts, level, message


HEAD = ("<html><head><title>Registro</title><style>body{background-color:#202020;color:#61dafb;"
        "font-family:monospace} table{width:100%;border-collapse:collapse} th,td{border:1px solid "
        "#61dafb;padding:8px}</style></head><body><h1>Registro de Captura</h1>")


def entries(n):
    return [log_line(i) for i in range(n)]


def html_pandas(n, path):
    import pandas
    frame = pandas.DataFrame(entries(n), columns=["timestamp", "level", "message"])
    with open(path, "w", encoding="utf-8-sig") as f:
        f.write(HEAD + frame.to_html(index=False) + "</body></html>")


def html_loop(n, path):
    esc = html.escape
    with open(path, "w", encoding="utf-8-sig") as f:
        f.write(HEAD + "<table>\n<thead><tr><th>timestamp</th><th>level</th><th>message</th>"
                "</tr></thead>\n<tbody>\n")
        for ts, level, message in entries(n):
            f.write("<tr><td>%s</td><td>%s</td><td>%s</td></tr>\n" % (
                esc(ts, False), esc(level, False), esc(message, False)))
        f.write("</tbody>\n</table></body></html>")


def xlsx_xlsxwriter(n, path):
    import xlsxwriter
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Registro")
    for c, name in enumerate(["timestamp", "level", "message"]):
        sheet.write_string(0, c, name)
    for i, (ts, level, message) in enumerate(entries(n)):
        sheet.write_string(i + 1, 0, ts)
        sheet.write_string(i + 1, 1, level)
        sheet.write_string(i + 1, 2, message)
    book.close()


def xlsx_openpyxl(n, path):
    import openpyxl
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Registro")
    sheet.append(["timestamp", "level", "message"])
    for entry in entries(n):
        sheet.append(list(entry))
    book.save(path)


def pdf_reportlab(n, path):
    from reportlab.lib.pagesizes import letter
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import Paragraph, SimpleDocTemplate, Spacer
    styles = getSampleStyleSheet()
    story = [Paragraph("Registro de Captura", styles["Heading1"])]
    esc = html.escape
    for ts, level, message in entries(n):
        story.append(Paragraph("<b>Hora:</b> %s<br/><b>Nivel:</b> %s<br/><b>Mensaje:</b> %s" % (
            esc(ts, False), esc(level, False), esc(message, False)), styles["BodyText"]))
        story.append(Spacer(1, 12))
    SimpleDocTemplate(path, pagesize=letter).build(story)


if __name__ == "__main__":
    globals()[sys.argv[1]](int(sys.argv[2]), sys.argv[3])
