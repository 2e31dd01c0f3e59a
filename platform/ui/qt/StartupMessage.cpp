#include "platform/ui/qt/StartupMessage.h"

#include <QApplication>
#include <QMessageBox>

namespace ui::qt {

void showStartupMessage(int& argc, char** argv, const std::string& title, const std::string& text) {
  QApplication app(argc, argv);
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;
  QMessageBox::information(nullptr, QString::fromStdString(title), QString::fromStdString(text));
}

}  // namespace ui::qt
