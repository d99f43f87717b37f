/*
 * Default implementations of the wizard's dialog hooks, plus the free functions the pages call.
 * Each free function only forwards to the matching member of `hooks()`, so replacing a member
 * changes the behaviour for every caller. The `Hooks` object is a function-local static, built on
 * first use and shared by all calls. File filters reach the open-file hook through a separate
 * static, because the hook's signature carries no filter.
 */
#include "ui/Messages.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace quenlow::ui {

namespace {
// The name filter of the file dialog being opened (empty: every file).
QString& pendingFilter() {
    // The `openFile` hook takes no filter, so the three-argument `chooseFile()` leaves it here for
    // the default hook to read. A replaced hook may ignore it.
    static QString filter;
    return filter;
}
}  // namespace

Hooks& hooks() {
    // Aggregate initialisation is positional: the lambdas must stay in the order of `Hooks`'
    // members (message, ask, openFile, openUrl, about, saveFile, chooseFolder, report).
    static Hooks h{
        [](QWidget* parent, const QString& text, QMessageBox::Icon icon) {
            QMessageBox box(icon, kAppTitle, text, QMessageBox::Ok, parent);
            box.exec();
        },
        [](QWidget* parent, const QString& question) {
            // Any answer other than Yes, including closing the box, gives false.
            return QMessageBox::question(parent, kAppTitle, question, QMessageBox::Yes | QMessageBox::No) ==
                   QMessageBox::Yes;
        },
        [](QWidget* parent, const QString& caption) {
            // An empty filter offers every file.
            return QFileDialog::getOpenFileName(parent, caption, {}, pendingFilter(), nullptr, QFileDialog::ReadOnly);
        },
        [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); },
        [](QWidget* parent) {
            QMessageBox::about(parent, kAppTitle,
                               QStringLiteral("<b>%1</b><p>Recovers files from the members of a broken RAID-0 or "
                                              "RAID-5 array, reading every member read-only.</p><p>%2</p>")
                                   .arg(kAppTitle, kWebpageAddress));
        },
        [](QWidget* parent, const QString& caption) {
            // `DontConfirmOverwrite`: choosing an existing file asks nothing, and what happens to
            // it is up to the caller.
            return QFileDialog::getSaveFileName(parent, caption, {}, {}, nullptr, QFileDialog::DontConfirmOverwrite);
        },
        [](QWidget* parent, const QString& caption) {
            return QFileDialog::getExistingDirectory(parent, caption, {}, QFileDialog::ShowDirsOnly);
        },
        [](QWidget* parent, const QString& title, const QString& text) {
            // `exec()` makes the window modal. The layout and widgets are parented to the dialog,
            // so they go when it leaves scope. `NoWrap` makes long lines scroll sideways instead
            // of breaking.
            QDialog dialog(parent);
            dialog.setWindowTitle(kAppTitle + QStringLiteral(" - ") + title);
            auto* layout = new QVBoxLayout(&dialog);
            auto* view = new QPlainTextEdit(text, &dialog);
            view->setReadOnly(true);
            view->setLineWrapMode(QPlainTextEdit::NoWrap);
            layout->addWidget(view);
            auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
            QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
            layout->addWidget(buttons);
            dialog.resize(640, 360);
            dialog.exec();
        },
    };
    return h;
}

void showMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon) { hooks().message(parent, text, icon); }
bool askYesNo(QWidget* parent, const QString& question) { return hooks().ask(parent, question); }
QString chooseFile(QWidget* parent, const QString& caption) { return hooks().openFile(parent, caption); }
QString chooseFile(QWidget* parent, const QString& caption, const QString& filter) {
    // Set just for this call and cleared after it, so a later two-argument `chooseFile()` is not
    // filtered by an old value.
    pendingFilter() = filter;
    QString chosen = hooks().openFile(parent, caption);
    pendingFilter().clear();
    return chosen;
}
QString chooseSaveFile(QWidget* parent, const QString& caption) { return hooks().saveFile(parent, caption); }
QString chooseFolder(QWidget* parent, const QString& caption) { return hooks().chooseFolder(parent, caption); }
void showReport(QWidget* parent, const QString& title, const QString& text) { hooks().report(parent, title, text); }
void openAddress(const QString& address) { hooks().openUrl(address); }
void showAbout(QWidget* parent) { hooks().about(parent); }

}  // namespace quenlow::ui
