// Test entry for suites that need a QApplication: widgets on the offscreen
// platform unless QT_QPA_PLATFORM (or a display) says otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

namespace {
QtMessageHandler gPreviousHandler = nullptr;

// The offscreen platform complains about every popup it cannot raise or let
// grab the keyboard; those lines say nothing about the program.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
  if (gPreviousHandler) {
    gPreviousHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}
}  // namespace

int main(int argc, char** argv) {
  gPreviousHandler = qInstallMessageHandler(quietMessages);
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
