// vzdocs: build-time helper for the delivered documents and icons.
//   vzdocs pdf OUT.pdf [--images DIR]... DOC.md...   one PDF, each document from a new page
//   vzdocs icons IN.xpm OUTDIR                       PNGs for the hicolor theme
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <cstdio>

namespace {

int Fail(const QString& text) {
    std::fprintf(stderr, "vzdocs: %s\n", qPrintable(text));
    return 1;
}

// Images are looked up by name in the given folders; a screenshot that a build does not make
// leaves its place empty rather than stopping the build.
void AddImages(QTextDocument& doc, const QString& markdown, const QStringList& folders) {
    static const QRegularExpression image(QStringLiteral(R"(!\[[^\]]*\]\(([^)\s]+)\))"));
    for (auto it = image.globalMatch(markdown); it.hasNext();) {
        const QString name = it.next().captured(1);
        QImage loaded;
        for (const QString& folder : folders) {
            if (loaded.load(folder + QLatin1Char('/') + name)) break;
        }
        if (loaded.isNull()) {
            std::fprintf(stderr, "vzdocs: warning: image %s not found\n", qPrintable(name));
            continue;
        }
        doc.addResource(QTextDocument::ImageResource, QUrl(name), loaded);
    }
}

// Screenshots are wider than a page's text; they are drawn at most that wide.
void FitImages(QTextDocument& doc, double maxWidth) {
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QImage image =
                doc.resource(QTextDocument::ImageResource, QUrl(format.name())).value<QImage>();
            if (image.isNull()) continue;
            const double width = std::min<double>(image.width(), maxWidth);
            format.setWidth(width);
            format.setHeight(width * image.height() / image.width());
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
}

int MakePdf(const QStringList& args) {
    if (args.size() < 2) return Fail(QStringLiteral("pdf OUT.pdf [--images DIR]... DOC.md..."));
    const QString out = args[0];
    QStringList folders;
    QStringList documents;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--images") && i + 1 < args.size()) {
            folders << args[++i];
        } else {
            documents << args[i];
        }
    }
    QTextDocument doc;
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPointSizeF(10);
    doc.setDefaultFont(font);
    QTextCursor cursor(&doc);
    for (int i = 0; i < documents.size(); ++i) {
        QFile file(documents[i]);
        if (!file.open(QIODevice::ReadOnly))
            return Fail(documents[i] + QStringLiteral(": cannot read"));
        const QString markdown = QString::fromUtf8(file.readAll());
        QStringList lookIn = folders;
        lookIn.prepend(QFileInfo(documents[i]).absolutePath());
        AddImages(doc, markdown, lookIn);
        if (i > 0) {
            QTextBlockFormat pageBreak;
            pageBreak.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            cursor.insertBlock(pageBreak);
        }
        cursor.insertMarkdown(markdown);
    }
    QPdfWriter writer(out);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
    writer.setTitle(QStringLiteral("Vezodeviru User Guide"));
    writer.setCreator(QStringLiteral("vzdocs"));
    // The document is laid out in points by print(); a page's text is about 450 of them wide.
    FitImages(doc, 440);
    doc.print(&writer);
    if (!QFileInfo(out).isFile() || QFileInfo(out).size() == 0) {
        return Fail(out + QStringLiteral(": not written"));
    }
    return 0;
}

int MakeIcons(const QStringList& args) {
    if (args.size() != 2) return Fail(QStringLiteral("icons IN.xpm OUTDIR"));
    QImage icon(args[0]);
    if (icon.isNull()) return Fail(args[0] + QStringLiteral(": not an image"));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // Pixel art: whole-number steps keep its edges sharp, the last step is smooth.
        const QImage scaled = icon.scaled(
            size, size, Qt::IgnoreAspectRatio,
            size % icon.width() == 0 ? Qt::FastTransformation : Qt::SmoothTransformation);
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[1]).arg(size);
        QDir().mkpath(folder);
        if (!scaled.save(folder + QStringLiteral("/vezodeviru.png"))) {
            return Fail(folder + QStringLiteral(": cannot write"));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return Fail(QStringLiteral("usage: vzdocs pdf ... | vzdocs icons ..."));
    const QString mode = args.takeFirst();
    if (mode == QStringLiteral("pdf")) return MakePdf(args);
    if (mode == QStringLiteral("icons")) return MakeIcons(args);
    return Fail(QStringLiteral("unknown mode ") + mode);
}
