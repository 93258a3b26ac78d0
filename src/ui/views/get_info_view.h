#pragma once

#include <QTimer>

#include "ui/views/boot_file_list_view.h"

class QComboBox;
class QGroupBox;
class QPlainTextEdit;

namespace vz::ui {

// The get-information view: the loader files ("listFiles", 1059), a query ("comboQuery",
// 1015) and the device's answer ("editFeedback", 1016), refreshed by a one-second timer.
// The file list is kept in config/GetInfoFileInfo.ini.
class CGetInfoView : public CBootFileListView, public SessionAnswerSource {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 321;
    static constexpr int kStart = 32818;
    static constexpr int kStop = 32819;
    static constexpr int kTimerMs = 1000;

    CGetInfoView(ViewContext& ctx, QWidget* parent = nullptr);

    void OnCommand(int commandId) override;
    bool IsCommandEnabled(int commandId) const override;

    // The start command; true when the session was started.
    bool Start();
    void Stop();
    QString feedback() const;
    QString SessionAnswer() const override;
    QComboBox* queryList() const { return query_; }

  private:
    void ShowFeedback(const QString& text);

    QGroupBox* group_;
    QComboBox* query_;
    QPlainTextEdit* feedback_;
    QTimer timer_;
};

}  // namespace vz::ui
