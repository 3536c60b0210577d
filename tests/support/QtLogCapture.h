// Captures what Qt's logging writes (every category and level, one line a
// message) while alive, and puts the handler before it back at the end.
#pragma once

#include <QString>
#include <QtGlobal>
#include <string>

namespace korvain::test {

struct LogCapture {
  static std::string& Text() {
    static std::string text;
    return text;
  }
  LogCapture() {
    Text().clear();
    previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
      Text() += m.toStdString() + "\n";
    });
  }
  ~LogCapture() { qInstallMessageHandler(previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  QtMessageHandler previous;
};

}  // namespace korvain::test
