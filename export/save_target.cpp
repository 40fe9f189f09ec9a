/*
 * Funnels the failures of one QSaveFile through a single throwing helper, both those a call
 * returns and those the file merely records.
 */
#include "export/save_target.h"

#include "export/export_writer.h"

namespace kavrelo {

namespace {
[[noreturn]] void fail(const QSaveFile& file) {
  throw ExportError(file.errorString().toStdString());
}
}  // namespace

SaveTarget::SaveTarget(const QString& path) : file_(path) {
  if (!file_.open(QIODevice::WriteOnly)) fail(file_);
}

void SaveTarget::write(std::string_view bytes) {
  const char* data = bytes.data();
  auto left = static_cast<qint64>(bytes.size());
  // A write may take fewer bytes than offered, so the rest is offered again.
  while (left > 0) {
    const qint64 done = file_.write(data, left);
    if (done <= 0) fail(file_);
    data += done;
    left -= done;
  }
}

void SaveTarget::check() {
  if (file_.error() != QFileDevice::NoError) fail(file_);
}

void SaveTarget::commit() {
  if (!file_.commit()) fail(file_);
}

}  // namespace kavrelo
