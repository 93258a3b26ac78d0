#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "ui/shell/vezodeviru_app.h"

namespace vz::ui::test {

// A program folder of its own with a CommEnv.ini, the working directory at the built program
// folder (where lib/LangENG.rcc lies), a login that answers at once and a message recorder.
struct ShellFixture {
    explicit ShellFixture(int versionInfo = 2) {
        QDir(dir.path()).mkpath(QStringLiteral("config"));
        QFile ini(dir.filePath(QStringLiteral("config/CommEnv.ini")));
        if (ini.open(QIODevice::WriteOnly)) {
            ini.write(QStringLiteral("[ENVIRONMENT]\nVERSIONINFO=%1\n").arg(versionInfo).toUtf8());
        }
        // The views' saved lists as the program folder ships them, so that no view greets
        // the test with a message box.
        const QDir shipped(qEnvironmentVariable("VZ_SOURCE_DIR") + QStringLiteral("/config"));
        for (const QString& name : shipped.entryList({QStringLiteral("*.ini")}, QDir::Files)) {
            if (name == QStringLiteral("CommEnv.ini")) continue;
            QFile::copy(shipped.filePath(name), dir.filePath(QStringLiteral("config/") + name));
        }
        QDir::setCurrent(qEnvironmentVariable("VZ_PROGRAM_DIR"));
        static int counter = 0;
        instanceName = QStringLiteral("vz-shell-test-%1-%2")
                           .arg(QCoreApplication::applicationPid())
                           .arg(++counter);
    }

    AppOptions Options(int level = 2) {
        AppOptions options;
        options.programFolder = dir.path().toStdString();
        options.systemLocale = QStringLiteral("zh_CN");
        options.instanceName = instanceName;
        options.login = [this, level](const std::string&, QWidget*) -> std::optional<LoginResult> {
            ++logins;
            if (cancelLogin) return std::nullopt;
            return LoginResult{"tester", nextLevel >= 0 ? nextLevel : level};
        };
        options.inform = [this](QWidget*, const QString& text) { messages.push_back(text); };
        return options;
    }

    std::unique_ptr<CVezodeviruApp> Start(int level = 2) {
        auto app = std::make_unique<CVezodeviruApp>(Options(level));
        if (!app->InitInstance()) return nullptr;
        return app;
    }

    QTemporaryDir dir;
    QString instanceName;
    QStringList messages;
    int logins = 0;
    int nextLevel = -1;
    bool cancelLogin = false;
};

// Answers the next modal message box with button and keeps its text; texts() lists the boxes
// answered so far.
class BoxAnswerer {
  public:
    explicit BoxAnswerer(QMessageBox::StandardButton button) : button_(button) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box == answered_) return;
            answered_ = box;
            texts_.append(box->text());
            if (QAbstractButton* b = box->button(button_)) b->click();
        });
        timer_.start();
    }
    const QStringList& texts() const { return texts_; }

  private:
    QMessageBox::StandardButton button_;
    QTimer timer_;
    QPointer<QMessageBox> answered_;
    QStringList texts_;
};

}  // namespace vz::ui::test
