// Each export format written from a small fixture log and read back by a real reader:
// openpyxl and LibreOffice for the workbook, pdftotext/pdfinfo/pdffonts for the document,
// headless Chromium for the page (plus the page's exact bytes). Also the failures and the
// cancel: no half file, an existing file left as it was.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <stdexcept>
#include <vector>

#include "export/export_job.h"
#include "export/export_writer.h"
#include "export/html_writer.h"
#include "export/xlsx_text.h"
#include "export/xlsx_writer.h"

using namespace kavrelo;

namespace {

// Entries go from a vector through run_export, which drives a real ExportJob with a writer made by
// writer_for; the file left on disk is then given to an outside program by run_reader or read raw
// by file_bytes. Python scripts turn what a reader sees into JSON, so those tests compare cells,
// not markup. Two tests build their own job, because they need a throwing source or a cancel at a
// chosen moment. The tests share one temporary directory and keep apart by using different file
// names.
struct Entry {
  std::string timestamp, level, message;
};

// What a capture leaves in the log, with the characters that need care.
const std::vector<Entry>& fixture() {
  // Built on first use and returned by reference, so begin() and end() taken from two calls belong
  // to the same vector. The literal after \x01 is split because a hex escape takes every hex digit
  // that follows, and "ca" would be read as part of it. The message that already contains "&amp;"
  // shows whether a format escapes text that looks escaped.
  static const std::vector<Entry> entries = {
      {"2026-12-21 01:02:03", "info", ">>> INICIANDO CAPTURA DE TRÁFICO <<<"},
      {"2026-12-21 01:02:04", "tcp", "10.0.0.5 -> 192.168.1.20 | Puerto TCP: 443->51234 Banderas: PA"},
      {"2026-12-21 01:02:04", "alert", "ALERTA: A & B <script>x</script> &amp; año, señal"},
      {"2026-12-21 01:02:05", "udp", ""},
      {"2026-12-21 01:02:05", "alert", "ERROR_CRITICO: control\x01" "carácter"},
      {"2026-12-21 01:02:06", "info", ">>> CAPTURA DETENIDA <<<"},
  };
  return entries;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// Runs the export of `entries` as the window does, through an ExportJob, to its end.
ExportJob::Outcome run_export(const std::vector<Entry>& entries, ExportJob::WriterFactory make,
                              QString* error = nullptr, bool cancel_at_once = false) {
  ExportJob job(
      entries.size(),
      [&entries](std::size_t i) {
        return ExportEntry{entries[i].timestamp, entries[i].level, entries[i].message};
      },
      std::move(make));
  // Connected before start(), so that even a job that ends quickly is recorded.
  QSignalSpy finished(&job, &ExportJob::finished);
  job.start();
  if (cancel_at_once) job.cancel();
  // No signal in 240 seconds counts as Failed and leaves *error alone. The test that expects
  // Failed therefore also demands a reason, which a mere timeout would not give.
  if (!finished.wait(240000)) return ExportJob::Outcome::Failed;
  if (error != nullptr) *error = finished.at(0).at(1).toString();
  return finished.at(0).at(0).value<ExportJob::Outcome>();
}

ExportJob::WriterFactory writer_for(ExportFormat format, const QString& path,
                                    HtmlColors colors = {"#0a192f", "#64ffda"}) {
  // Everything is captured by value: the job calls the factory after this function has returned.
  return [format, path, colors] { return make_export_writer(format, path, colors); };
}

// A reader's standard output; fails the test when it does not run or exits non-zero.
QByteArray run_reader(const QString& program, const QStringList& arguments,
                      const QByteArray& input = {}) {
  // Any failure comes back as an empty array after a warning, so it is the caller's check that
  // fails the test: empty output parses to an empty JSON array, whose size is then wrong.
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(30000)) {
    qWarning() << program << "did not start:" << process.errorString();
    return {};
  }
  if (!input.isEmpty()) process.write(input);
  // Sends end of file on standard input; a script that reads its input to the end would otherwise
  // wait until the timeout. It is done for readers without input too.
  process.closeWriteChannel();
  if (!process.waitForFinished(240000) || process.exitCode() != 0) {
    qWarning() << program << arguments << "failed:" << process.readAllStandardError();
    return {};
  }
  return process.readAllStandardOutput();
}

// The macro is joined to "/" as adjacent literals, so the build must define it as a quoted string.
QString reader_script(const char* name) { return QStringLiteral(KAVRELO_READERS_DIR "/") + name; }

// Each caller passes a fresh profile directory, which keeps the run apart from a browser the user
// has open and from its settings. Chromium refuses to run as root with its sandbox on, hence
// --no-sandbox.
QStringList chromium_flags(const QString& profile) {
  return {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
          "--disable-background-networking", "--user-data-dir=" + profile};
}

// A file that is missing or cannot be opened gives the same empty array as an empty one; callers
// compare with content that is not empty, so both fail.
QByteArray file_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class ExportReadersTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // KAVRELO_KEEP_EXPORTS=1 keeps the files written, to look at them.
  void initTestCase() { dir_.setAutoRemove(qEnvironmentVariableIsEmpty("KAVRELO_KEEP_EXPORTS")); qInfo() << "files in" << dir_.path(); }
  void html_bytes_are_exact();
  void html_reads_back_in_chromium();
  void xlsx_reads_back_in_openpyxl();
  void xlsx_goes_on_to_further_worksheets();
  void xlsx_keeps_every_entry_past_the_worksheet_limit();
  void xlsx_reads_back_in_libreoffice();
  void pdf_reads_back_in_pdftotext();
  // Qt Test does not run a slot ending in _data as a test: it fills the table over which the slot
  // of the same name then runs, once per row.
  void cell_text_data();
  void cell_text();
  void unwritable_path_fails_and_leaves_no_file_data();
  void unwritable_path_fails_and_leaves_no_file();
  void unreadable_line_fails_the_export_and_keeps_the_existing_file();
  void cancel_keeps_the_existing_file_data();
  void cancel_keeps_the_existing_file();

 private:
  // Lives as long as the test object in main; its destructor removes the files unless initTestCase
  // turned that off.
  QTemporaryDir dir_;
};

void ExportReadersTest::html_bytes_are_exact() {
  const QString path = dir_.filePath("exact.html");
  QCOMPARE(run_export(fixture(), writer_for(ExportFormat::Html, path, {"#F5F5F7", "#007AFF"})),
           ExportJob::Outcome::Written);
  // The first colour is the background, the second serves both text and borders. "A & B" gets one
  // escaped ampersand, while the "&amp;" already in the message becomes "&amp;amp;" so that a
  // browser shows it as it was logged. The control byte passes unchanged, and no newline follows
  // the closing html tag.
  const QByteArray expected =
      "\xEF\xBB\xBF"
      "<html><head><title>Registro</title><style>body{background-color:#F5F5F7;color:#007AFF;"
      "font-family:monospace} table{width:100%;border-collapse:collapse} th,td{border:1px solid "
      "#007AFF;padding:8px}</style></head><body><h1>Registro de Captura</h1><table>\n"
      "<thead><tr><th>timestamp</th><th>level</th><th>message</th></tr></thead>\n<tbody>\n"
      "<tr><td>2026-12-21 01:02:03</td><td>info</td><td>&gt;&gt;&gt; INICIANDO CAPTURA DE "
      "TRÁFICO &lt;&lt;&lt;</td></tr>\n"
      "<tr><td>2026-12-21 01:02:04</td><td>tcp</td><td>10.0.0.5 -&gt; 192.168.1.20 | Puerto "
      "TCP: 443-&gt;51234 Banderas: PA</td></tr>\n"
      "<tr><td>2026-12-21 01:02:04</td><td>alert</td><td>ALERTA: A &amp; B &lt;script&gt;x&lt;"
      "/script&gt; &amp;amp; año, señal</td></tr>\n"
      "<tr><td>2026-12-21 01:02:05</td><td>udp</td><td></td></tr>\n"
      "<tr><td>2026-12-21 01:02:05</td><td>alert</td><td>ERROR_CRITICO: control\x01"
      "carácter</td></tr>\n"
      "<tr><td>2026-12-21 01:02:06</td><td>info</td><td>&gt;&gt;&gt; CAPTURA DETENIDA "
      "&lt;&lt;&lt;</td></tr>\n"
      "</tbody>\n</table></body></html>";
  QCOMPARE(file_bytes(path), expected);
}

void ExportReadersTest::html_reads_back_in_chromium() {
  // Enough plain lines first that the first accented byte lies past 256 KiB, where a browser
  // that guesses the character set from the bytes has already settled on one.
  std::vector<Entry> entries;
  // With its tags and escapes such an entry takes at least 108 bytes, so 3500 of them make
  // 378,000, well past the 262,144 that the check below asks for.
  for (int i = 0; i < 3500; ++i) {
    entries.push_back({"2026-12-21 00:00:00", "udp",
                       "10.0.0." + std::to_string(i % 250) + " -> 10.0.1.1 | Puerto UDP: 53->" +
                           std::to_string(1000 + i)});
  }
  entries.insert(entries.end(), fixture().begin(), fixture().end());
  const QString path = dir_.filePath("chromium.html");
  QCOMPARE(run_export(entries, writer_for(ExportFormat::Html, path)), ExportJob::Outcome::Written);
  // Guards the set-up itself: on a shorter page the browser test could pass without a declared
  // character set. Absent text gives -1 and fails too.
  QVERIFY(file_bytes(path).indexOf("TRÁFICO") > 256 * 1024);

  QTemporaryDir profile;
  // --dump-dom prints the document as Chromium understood it after decoding and parsing, so a
  // wrong character set or a missing escape changes the cells.
  const QByteArray dom = run_reader(
      "chromium", chromium_flags(profile.path()) << "--dump-dom" << QUrl::fromLocalFile(path).toString());
  QVERIFY(!dom.isEmpty());
  const QJsonObject cells =
      QJsonDocument::fromJson(run_reader("/usr/bin/python3", {reader_script("read_dom_cells.py")}, dom))
          .object();
  const QJsonArray rows = cells["rows"].toArray();
  QCOMPARE(rows.size(), qsizetype(entries.size() + 1));
  QCOMPARE(rows[0].toArray(), (QJsonArray{"timestamp", "level", "message"}));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const QJsonArray row = rows[qsizetype(i + 1)].toArray();
    QCOMPARE(row, (QJsonArray{q(entries[i].timestamp), q(entries[i].level), q(entries[i].message)}));
  }
  QCOMPARE(cells["scripts"].toInt(), 0);  // "<script>" in a message stayed text
}

void ExportReadersTest::xlsx_reads_back_in_openpyxl() {
  const QString path = dir_.filePath("openpyxl.xlsx");
  QCOMPARE(run_export(fixture(), writer_for(ExportFormat::Xlsx, path)), ExportJob::Outcome::Written);
  const QJsonArray book = QJsonDocument::fromJson(
      run_reader("/usr/bin/python3", {reader_script("read_xlsx.py"), path})).array();
  // The script gives a [name, rows] pair for each worksheet and a [value, type] pair for each
  // cell. The size is checked before indexing, since a reader that failed leaves the array empty.
  QCOMPARE(book.size(), 1);
  QCOMPARE(book[0][0].toString(), QStringLiteral("Registro"));
  const QJsonArray rows = book[0][1].toArray();
  QCOMPARE(rows.size(), qsizetype(fixture().size() + 1));
  // "s" is openpyxl's type for text. Expecting it in every filled cell also shows that timestamps
  // were not stored as dates or numbers.
  auto text_cells = [](const QStringList& values) {
    QJsonArray row;
    for (const QString& value : values) row.append(QJsonArray{value, "s"});
    return row;
  };
  QCOMPARE(rows[0].toArray(), text_cells({"timestamp", "level", "message"}));
  for (std::size_t i = 0; i < fixture().size(); ++i) {
    const Entry& e = fixture()[i];
    QJsonArray expected = text_cells({q(e.timestamp), q(e.level), q(e.message)});
    if (e.message.empty()) expected[2] = QJsonArray{QJsonValue::Null, "n"};  // an empty cell
    // The control character is kept in the workbook's escape form, which openpyxl shows as is.
    if (e.message.find('\x01') != std::string::npos) {
      expected[2] = QJsonArray{QStringLiteral("ERROR_CRITICO: control_x0001_carácter"), "s"};
    }
    QCOMPARE(rows[qsizetype(i + 1)].toArray(), expected);
  }
}

void ExportReadersTest::xlsx_goes_on_to_further_worksheets() {
  // The same logic as at 1,048,575 entries per worksheet, with three.
  std::vector<Entry> entries;
  for (int i = 0; i < 7; ++i) entries.push_back({"2026-12-21 00:00:0" + std::to_string(i), "tcp", "línea " + std::to_string(i)});
  const QString path = dir_.filePath("sheets.xlsx");
  // Seven entries at three to a worksheet make sheets of 3, 3 and 1, named "Registro", "Registro
  // 2" and "Registro 3".
  QCOMPARE(run_export(entries, [path] { return std::make_unique<XlsxWriter>(path, 3); }),
           ExportJob::Outcome::Written);
  const QJsonArray book = QJsonDocument::fromJson(
      run_reader("/usr/bin/python3", {reader_script("read_xlsx.py"), path})).array();
  QCOMPARE(book.size(), 3);
  // Runs on across the worksheets while r restarts at 1 below each header, so an entry lost,
  // repeated or moved at a sheet boundary breaks the match.
  int next = 0;
  for (int s = 0; s < 3; ++s) {
    QCOMPARE(book[s][0].toString(), s == 0 ? QStringLiteral("Registro") : QStringLiteral("Registro %1").arg(s + 1));
    const QJsonArray rows = book[s][1].toArray();
    QCOMPARE(rows[0][0][0].toString(), QStringLiteral("timestamp"));
    for (qsizetype r = 1; r < rows.size(); ++r, ++next) {
      QCOMPARE(rows[r][2][0].toString(), QString::fromUtf8("línea %1").arg(next));
    }
  }
  // The loop accepts sheets that end early; this total is what catches missing entries.
  QCOMPARE(next, 7);
  QCOMPARE(XlsxWriter::kMaxEntriesPerSheet, std::size_t{1048575});
}

void ExportReadersTest::xlsx_keeps_every_entry_past_the_worksheet_limit() {
  // Two entries more than a worksheet holds below its header: they open a second worksheet.
  const std::size_t count = XlsxWriter::kMaxEntriesPerSheet + 2;
  std::vector<Entry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) entries.push_back({"2026-12-21 00:00:00", "tcp", std::to_string(i)});
  const QString path = dir_.filePath("limit.xlsx");
  QCOMPARE(run_export(entries, writer_for(ExportFormat::Xlsx, path)), ExportJob::Outcome::Written);
  // run_export has returned, so no job reads the entries any more. Their strings are given up
  // before the reader loads a workbook of over a million rows.
  entries.clear();
  const QJsonArray book = QJsonDocument::fromJson(
      run_reader("/usr/bin/python3", {reader_script("read_xlsx_summary.py"), path})).array();
  // The messages count from 0: the first worksheet takes 0 to 1048574 in rows 2 to 1048576, and
  // 1048575 and 1048576 go below the header of the second. The summary script gives row counts and
  // a few rows, so the whole book need not pass through JSON.
  QCOMPARE(book.size(), 2);
  const QJsonArray header{"timestamp", "level", "message"};
  QCOMPARE(book[0][0].toString(), QStringLiteral("Registro"));
  QCOMPARE(book[0][1].toInt(), 1048576);  // the worksheet's last row
  QCOMPARE(book[0][2].toArray(), header);
  QCOMPARE(book[1][0].toString(), QStringLiteral("Registro 2"));
  QCOMPARE(book[1][3].toArray(),
           (QJsonArray{header, QJsonArray{"2026-12-21 00:00:00", "tcp", "1048575"},
                       QJsonArray{"2026-12-21 00:00:00", "tcp", "1048576"}}));
}

void ExportReadersTest::xlsx_reads_back_in_libreoffice() {
  const QString path = dir_.filePath("calc.xlsx");
  QCOMPARE(run_export(fixture(), writer_for(ExportFormat::Xlsx, path)), ExportJob::Outcome::Written);
  QTemporaryDir out, profile;
  // The output is a file, so the returned bytes are ignored and the check for calc.csv shows
  // whether the conversion worked; LibreOffice names it after the input. The profile of its own
  // keeps the run from being handed to an instance already open.
  run_reader("soffice", {"-env:UserInstallation=" + QUrl::fromLocalFile(profile.path()).toString(),
                         "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
                         "--outdir", out.path(), path});
  const QString csv = QDir(out.path()).filePath("calc.csv");
  QVERIFY2(QFile::exists(csv), "LibreOffice wrote no CSV");
  const QJsonArray rows = QJsonDocument::fromJson(
      run_reader("/usr/bin/python3", {reader_script("read_csv.py"), csv})).array();
  QCOMPARE(rows.size(), qsizetype(fixture().size() + 1));
  QCOMPARE(rows[0].toArray(), (QJsonArray{"timestamp", "level", "message"}));
  for (std::size_t i = 0; i < fixture().size(); ++i) {
    const Entry& e = fixture()[i];
    // Compared with the original message even for the control character: unlike openpyxl,
    // LibreOffice turns the workbook's escape form back into the character.
    QCOMPARE(rows[qsizetype(i + 1)].toArray(), (QJsonArray{q(e.timestamp), q(e.level), q(e.message)}));
  }
}

void ExportReadersTest::pdf_reads_back_in_pdftotext() {
  std::vector<Entry> entries = fixture();
  // A paragraph longer than a page, and enough entries for several pages.
  std::string long_message = "ALERTA: inicio";
  // The 900 numbered words come to about 9,800 characters in one paragraph, and the numbers reveal
  // a word lost or repeated at a page break.
  for (int i = 0; i < 900; ++i) long_message += " palabra" + std::to_string(i);
  long_message += " fin";
  entries.push_back({"2026-12-21 01:02:07", "alert", long_message});
  for (int i = 0; i < 60; ++i) entries.push_back({"2026-12-21 01:03:00", "icmp", "eco " + std::to_string(i)});
  const QString path = dir_.filePath("doc.pdf");
  QCOMPARE(run_export(entries, writer_for(ExportFormat::Pdf, path)), ExportJob::Outcome::Written);

  const QString info = QString::fromUtf8(run_reader("pdfinfo", {path}));
  QVERIFY2(info.contains(QRegularExpression("Page size:\\s+612 x 792 pts \\(letter\\)")), qPrintable(info));
  // If pdfinfo prints no page count, the capture is empty, toInt() gives 0 and the next check
  // fails.
  const int pages = QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
  QVERIFY(pages >= 3);
  QVERIFY(QString::fromUtf8(run_reader("pdffonts", {path})).contains("Bold"));

  QString text = QString::fromUtf8(run_reader("pdftotext", {"-enc", "UTF-8", path, "-"}));
  // pdftotext ends each page with a form feed.
  text.remove(QChar('\f'));
  QVERIFY(text.startsWith("Registro de Captura\n"));
  // Every entry's three labelled lines, in order. Compared without white space, since the long
  // message wraps over lines and pages, and the control character prints as a gap.
  static const QRegularExpression blank("[\\s\\x01]");
  const QString flat = QString(text).remove(blank);
  // Position in the stripped text, starting just behind the title. Each line found moves it on by
  // its own stripped length; "Nivel: tcp" counts as "Nivel:tcp", 9 characters.
  qsizetype at = QStringLiteral("RegistrodeCaptura").size();
  for (const Entry& e : entries) {
    const QStringList lines = {"Hora: " + q(e.timestamp), "Nivel: " + q(e.level),
                               "Mensaje: " + q(e.message)};
    for (const QString& line : lines) {
      const QString wanted = QString(line).remove(blank);
      const qsizetype found = flat.indexOf(wanted, at);
      // Finding the line somewhere later is not enough: it must start exactly where the previous
      // one ended, so page numbers, repeated entries or other stray text fail here.
      QVERIFY2(found == at, qPrintable("not next in the text: " + line.left(80)));
      at = found + wanted.size();
    }
  }
  QCOMPARE(at, flat.size());
}

void ExportReadersTest::cell_text_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("cell");
  QTest::newRow("plain") << QByteArray("ALERTA: año <&>") << QByteArray("ALERTA: año <&>");
  // cell_text leaves control characters alone, so the _x0001_ form that the openpyxl test sees is
  // not its work.
  QTest::newRow("control characters stay") << QByteArray("a\x01\tb\n") << QByteArray("a\x01\tb\n");
  // Each byte that belongs to no valid UTF-8 sequence becomes one U+FFFD: two for the overlong
  // pair below, three for the surrogate. The literal is split because "b" is a hex digit.
  QTest::newRow("invalid byte") << QByteArray("a\xFF" "b") << QByteArray("a\xEF\xBF\xBD" "b");
  QTest::newRow("cut sequence at the end") << QByteArray("a\xC3") << QByteArray("a\xEF\xBF\xBD");
  QTest::newRow("overlong encoding") << QByteArray("\xC0\xAF") << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD");
  QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  QTest::newRow("longest cell") << QByteArray(32767, 'x') << QByteArray(32767, 'x');
  // The limit counts characters, not bytes: 32766 x and one ñ are 32767 characters in 32768 bytes,
  // and the cut does not split the two-byte ñ.
  QTest::newRow("over-long: cut at 32767 characters")
      << QByteArray(32766, 'x') + QByteArray("ñññ") << QByteArray(32766, 'x') + QByteArray("ñ");
}

void ExportReadersTest::cell_text() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, cell);
  std::string scratch;
  // The result is a view, so text and scratch both have to live until it is compared. The
  // namespace is spelled out because this slot has the same name and would hide the function.
  const std::string_view out =
      kavrelo::cell_text(std::string_view(text.constData(), std::size_t(text.size())), scratch);
  QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), cell);
}

void ExportReadersTest::unwritable_path_fails_and_leaves_no_file_data() {
  QTest::addColumn<int>("format");
  QTest::newRow("HTML") << int(ExportFormat::Html);
  QTest::newRow("XLSX") << int(ExportFormat::Xlsx);
  QTest::newRow("PDF") << int(ExportFormat::Pdf);
}

void ExportReadersTest::unwritable_path_fails_and_leaves_no_file() {
  QFETCH(int, format);
  // The parent folder does not exist and the export must not create it.
  const QString path = dir_.filePath("no-such-folder/out.file");
  QString error;
  QCOMPARE(run_export(fixture(), writer_for(ExportFormat(format), path), &error),
           ExportJob::Outcome::Failed);
  QVERIFY2(!error.isEmpty(), "a failure says why");
  QVERIFY(!QFile::exists(path));
}

// An old line the store cannot give back (it throws StoreError) fails the export with the
// store's reason; the earlier file stays as it was.
void ExportReadersTest::unreadable_line_fails_the_export_and_keeps_the_existing_file() {
  const QString path = dir_.filePath("unreadable.html");
  {
    // The inner block closes the file, which flushes it to disk before the export starts.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("an earlier export");
  }
  const std::vector<Entry> entries(50000, fixture()[1]);
  ExportJob job(
      entries.size(),
      [&entries](std::size_t i) {
        // 40,000 entries are handed over before the failure, so the export is well under way when
        // it breaks off. The text thrown has to come out as the second argument of finished.
        if (i == 40000) throw std::runtime_error("security_log.db: database disk image is malformed");
        return ExportEntry{entries[i].timestamp, entries[i].level, entries[i].message};
      },
      writer_for(ExportFormat::Html, path));
  QSignalSpy finished(&job, &ExportJob::finished);
  job.start();
  QVERIFY(finished.wait(240000));
  QCOMPARE(finished.at(0).at(0).value<ExportJob::Outcome>(), ExportJob::Outcome::Failed);
  QVERIFY(finished.at(0).at(1).toString().contains("malformed"));
  QCOMPARE(file_bytes(path), QByteArray("an earlier export"));
}

void ExportReadersTest::cancel_keeps_the_existing_file_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<bool>("in_last_step");  // else right after the start
  for (const auto& [name, format] : {std::pair{"HTML", ExportFormat::Html},
                                     std::pair{"XLSX", ExportFormat::Xlsx},
                                     std::pair{"PDF", ExportFormat::Pdf}}) {
    QTest::addRow("%s, at once", name) << int(format) << false;
    // The workbook is then being assembled, which cannot be interrupted.
    QTest::addRow("%s, once every entry is written", name) << int(format) << true;
  }
}

// Whenever the cancel comes, the job either ends Cancelled with the earlier file as it was,
// or (too late, the file was already replacing it) Written with a whole file; and once its
// thread has ended, no file of the export is left anywhere.
void ExportReadersTest::cancel_keeps_the_existing_file() {
  QFETCH(int, format);
  QFETCH(bool, in_last_step);
  // One folder for each of the six runs, so the listing at the end shows just what this run left.
  const QString folder = dir_.filePath(QStringLiteral("cancel-%1-%2").arg(format).arg(in_last_step));
  QVERIFY(QDir().mkpath(folder));
  const QString path = QDir(folder).filePath("registro");
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("an earlier export");
  }
  QTemporaryDir scratch;  // where the workbook is assembled
  const QByteArray tmpdir = qgetenv("TMPDIR");
  // Qt takes its temporary directory from TMPDIR on Unix, so this brings the workbook's scratch
  // files to a place that can be listed afterwards.
  qputenv("TMPDIR", QFile::encodeName(scratch.path()));
  // Far more than can be written before a cancel at once arrives.
  const std::vector<Entry> entries(in_last_step && format == int(ExportFormat::Pdf) ? 20000 : 300000,
                                   fixture()[1]);
  ExportJob job(
      entries.size(),
      [&entries](std::size_t i) {
        return ExportEntry{entries[i].timestamp, entries[i].level, entries[i].message};
      },
      writer_for(ExportFormat(format), path));
  QSignalSpy finished(&job, &ExportJob::finished);
  job.start();
  if (in_last_step) {
    // Also stops on finished, so a job that fails early does not use up the whole timeout.
    QVERIFY(QTest::qWaitFor([&] { return job.written() == entries.size() || !finished.isEmpty(); },
                            240000));
  }
  job.cancel();
  // wait() waits for a further signal; if finished has already come, it would time out and fail
  // the test.
  if (finished.isEmpty()) QVERIFY(finished.wait(240000));
  // A cancel is reported while the writer may still be busy, so files may remain until its thread
  // ends. Only after that are TMPDIR put back and the folders listed.
  QVERIFY(QTest::qWaitFor([] { return ExportJob::threads_running() == 0; }, 240000));
  qputenv("TMPDIR", tmpdir);

  const auto outcome = finished.at(0).at(0).value<ExportJob::Outcome>();
  qInfo() << (outcome == ExportJob::Outcome::Cancelled ? "cancelled" : "too late: written");
  if (outcome == ExportJob::Outcome::Cancelled) {
    QCOMPARE(file_bytes(path), QByteArray("an earlier export"));
  } else {
    // Written is accepted only in the late run, and Failed in neither.
    QVERIFY2(in_last_step && outcome == ExportJob::Outcome::Written, "only a late cancel is too late");
    const QByteArray written = file_bytes(path);
    // Checks the part that a cut-off file would lack: the end of the page and of the PDF. For the
    // workbook only the start is checked, the "PK" of a ZIP archive.
    if (format == int(ExportFormat::Html)) QVERIFY(written.endsWith(QByteArray(HtmlWriter::tail().c_str())));
    if (format == int(ExportFormat::Pdf)) QVERIFY(written.trimmed().endsWith("%%EOF"));
    if (format == int(ExportFormat::Xlsx)) QVERIFY(written.startsWith("PK"));
  }
  // Hidden files are listed as well, so a temporary file with a leading dot next to the target
  // would be noticed.
  QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"registro"});
  QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           QStringList());
}

int main(int argc, char** argv) {
  // Must come before QGuiApplication, which loads the platform plugin in its constructor.
  // Offscreen lets the tests run without a display; a platform already chosen in the environment
  // is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ExportReadersTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "export_readers_test.moc"
