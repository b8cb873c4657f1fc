/*
 * The message box (message_window.h). The texts are copied into QStrings
 * before the box is queued, so a caller's buffers need not outlive a call
 * that gave up at exit. Button titles are looked up through the i18n helper
 * and the icons come from the shared branding resources.
 */
#include "platform/linux/lib/shared/message_window.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/thread_helper.h"

OruMessageDescription OruMessageWindow_Describe(uint32_t type)
{
    OruMessageDescription description;
    switch (type & 0x0Fu)
    {
    case 1:
        description.buttons = {{"btnOK", ORU_MB_OK}, {"btnCancel", ORU_MB_CANCEL}};
        break;
    case 2:
        description.buttons = {
            {"btnAbort", ORU_MB_ABORT}, {"btnRetry", ORU_MB_RETRY}, {"btnIgnore", ORU_MB_IGNORE}};
        break;
    case 3:
        description.buttons = {
            {"btnYes", ORU_MB_YES}, {"btnNo", ORU_MB_NO}, {"btnCancel", ORU_MB_CANCEL}};
        break;
    case 4:
        description.buttons = {{"btnYes", ORU_MB_YES}, {"btnNo", ORU_MB_NO}};
        break;
    case 5:
        description.buttons = {{"btnRetry", ORU_MB_RETRY}, {"btnCancel", ORU_MB_CANCEL}};
        break;
    case 6:
        description.buttons = {{"btnCancel", ORU_MB_CANCEL},
                               {"btnTryAgain", ORU_MB_TRYAGAIN},
                               {"btnContinue", ORU_MB_CONTINUE}};
        break;
    default:
        description.buttons = {{"btnOK", ORU_MB_OK}};
        break;
    }
    switch (type & 0xF0u)
    {
    case 0x10:
        description.icon = OruMessageIcon::Error;
        break;
    case 0x20:
        description.icon = OruMessageIcon::Question;
        break;
    case 0x30:
        description.icon = OruMessageIcon::Warning;
        break;
    default:
        description.icon = OruMessageIcon::Info;
        break;
    }
    if (type & ORU_MB_TYPE_HELP)
        description.buttons.push_back({"btnHelp", ORU_MB_HELP});

    /* 1, 2 or 3 choose the second, third or fourth button when the box has
     * that many; the Help button counts. */
    const uint32_t chosen = (type >> 8) & 0x0Fu;
    description.defaultIndex = 0;
    if (chosen >= 1 && chosen <= 3 && chosen < description.buttons.size())
        description.defaultIndex = chosen;
    return description;
}

namespace
{

QPixmap IconFor(OruMessageIcon icon)
{
    const OruResource& resource = OruResource::sharedInstance();
    switch (icon)
    {
    case OruMessageIcon::Error:
        return resource.errorIcon();
    case OruMessageIcon::Question:
        return resource.questionIcon();
    case OruMessageIcon::Warning:
        return resource.warningIcon();
    case OruMessageIcon::Info:
        break;
    }
    return resource.infoIcon();
}

/* The arguments of one box, copied so that the box does not depend on the
 * caller's buffers. */
struct BoxRequest
{
    QPointer<QWidget> parent;
    QString message;
    QString informative;
    bool hasCaption;
    uint32_t type;
};

BoxRequest MakeRequest(QWidget* parent, const char* text, const char* caption, uint32_t type)
{
    return BoxRequest{parent, QString::fromUtf8(text ? text : ""),
                      QString::fromUtf8(caption ? caption : ""), caption != nullptr, type};
}

/* Builds the box on the GUI thread. The clicked button's code is stated
 * through ORU_GUI_RESULT_PROPERTY. */
QMessageBox* MakeBox(const BoxRequest& request)
{
    QWidget* parent = request.parent;
    const OruMessageDescription description = OruMessageWindow_Describe(request.type);
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(request.message);
    if (request.hasCaption)
        box->setInformativeText(request.informative);
    box->setIconPixmap(IconFor(description.icon));
    box->setWindowTitle(OruI18nHelper::localisedString("quor.productName"));
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    for (size_t i = 0; i < description.buttons.size(); ++i)
    {
        const OruMessageButton& button = description.buttons[i];
        QPushButton* pushButton =
            box->addButton(OruI18nHelper::localisedString(button.key), QMessageBox::ActionRole);
        pushButton->setProperty("oruCode", button.result);
        if (i == description.defaultIndex)
            box->setDefaultButton(pushButton);
    }
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [box](QAbstractButton* button)
                     { box->setProperty(ORU_GUI_RESULT_PROPERTY, button->property("oruCode")); });
    /* Escape and the window's close button give Cancel when the box has one,
     * else the first button's code. */
    const auto cancel =
        std::find_if(description.buttons.begin(), description.buttons.end(),
                     [](const OruMessageButton& b) { return b.result == ORU_MB_CANCEL; });
    const int escapeCode =
        cancel != description.buttons.end() ? cancel->result : description.buttons[0].result;
    box->setProperty(ORU_GUI_RESULT_PROPERTY, escapeCode);
    return box;
}

} // namespace

int OruMessageWindow_MessageBox(QWidget* parent, const char* text, const char* caption,
                                uint32_t type)
{
    const BoxRequest request = MakeRequest(parent, text, caption, type);
    return OruGui_Ask([&] { return MakeBox(request); }, 0, -1);
}

namespace
{

/* How often a box that waits for the modal window on screen looks again. */
constexpr int kModalRetryMs = 250;

/* Shows a box nobody waits for once no modal window is up: a box that comes
 * by itself (a connection that failed meanwhile) must not cover, and take
 * the input of, a dialog the user has open; it comes when that closes. One
 * whose parent is that dialog comes at once. */
void ShowWhenNothingModal(const BoxRequest& request)
{
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* parent = request.parent;
    /* A box over the modal window itself comes at once. */
    if (modal && !(parent && (parent == modal || modal->isAncestorOf(parent))))
    {
        QTimer::singleShot(kModalRetryMs, QCoreApplication::instance(),
                           [request] { ShowWhenNothingModal(request); });
        return;
    }
    QMessageBox* box = MakeBox(request);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

void OruMessageWindow_MessageBoxAsync(QWidget* parent, const char* text, const char* caption,
                                      uint32_t type)
{
    OruGui_Post([request = MakeRequest(parent, text, caption, type)]
                { ShowWhenNothingModal(request); });
}
