#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

#include "common/reporter.h"

class QLabel;

namespace vz::ui {

class CListCtrlEx;

// "文件属性": location, size, partition and start address of the first selected row of a
// download or merge list. Labels: "labelPath" (1054), "labelSize" (1051), "labelPartition"
// (1052), "labelAddress" (1053).
class CFileProperty : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 351;
    enum class Source { Download, Merge };

    // Fills the fields from the list's first selected row; without one, message 284 is shown
    // and the fields stay empty.
    CFileProperty(Reporter& reporter, const CListCtrlEx* list, Source source,
                  QWidget* parent = nullptr);

    // The size text for a file of length bytes.
    static QString SizeText(std::uint32_t length);

    QString pathText() const;
    QString sizeText() const;
    QString partitionText() const;
    QString addressText() const;

  private:
    void Fill(const QString& path, Source source);

    QLabel* path_;
    QLabel* size_;
    QLabel* partition_;
    QLabel* address_;
    QString fullPath_;
};

}  // namespace vz::ui
