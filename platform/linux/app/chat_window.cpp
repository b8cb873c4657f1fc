/*
 * The chat window (chat_window.h).
 */
#include "platform/linux/app/chat_window.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/i18n.h"
#include "utils/string.h"

namespace quor::app
{

namespace
{

QString Tr(const char* key)
{
    const char* text = OruT(key);
    return QString::fromUtf8(text ? text : key);
}

/* The language text of key with one text argument. */
QString Format(const char* key, const QString& argument)
{
    const char* format = OruT(key);
    const QByteArray value = argument.toUtf8();
    char* text = format ? OruI18n_FormatNew(format, value.constData()) : nullptr;
    const QString out = text ? QString::fromUtf8(text) : argument;
    free(text);
    return out;
}

QDateTime At(uint32_t timestamp) { return QDateTime::fromSecsSinceEpoch(timestamp); }

/* ---- The chat object's callbacks (the channel's worker): each queues
 * its work for the window, which may be gone by then. ---- */

void OnShow(void* context, OruChatChannelEx*)
{
    QPointer<OruChatWindowController> window(static_cast<OruChatWindowController*>(context));
    OruGui_Post(
        [window]
        {
            if (!window)
                return;
            window->show();
            window->raise();
            window->activateWindow();
        });
}

void OnSync(void* context, OruChatChannelEx*, uint32_t timestamp)
{
    QPointer<OruChatWindowController> window(static_cast<OruChatWindowController*>(context));
    OruGui_Post(
        [window, timestamp]
        {
            if (window)
                window->doSync(At(timestamp));
        });
}

void OnNameChange(void* context, OruChatChannelEx*, uint32_t timestamp)
{
    QPointer<OruChatWindowController> window(static_cast<OruChatWindowController*>(context));
    OruGui_Post(
        [window, timestamp]
        {
            if (window)
                window->doNameChange(At(timestamp));
        });
}

void OnText(void* context, OruChatChannelEx*, uint32_t timestamp, uint32_t messageId,
            const char* text)
{
    QPointer<OruChatWindowController> window(static_cast<OruChatWindowController*>(context));
    const QString copy = QString::fromUtf8(text ? text : "");
    OruGui_Post(
        [window, timestamp, messageId, copy]
        {
            if (window)
                window->doText(timestamp, messageId, copy);
        });
}

} // namespace

size_t OruChatTrimCount(std::u16string_view text)
{
    if (text.size() <= static_cast<size_t>(kChatTranscriptLimit))
        return 0;
    const size_t end = text.find(u'\n', kChatTrimCharacters - 1);
    /* A paragraph end in a text document is U+2029. */
    const size_t paragraph = text.find(u'\u2029', kChatTrimCharacters - 1);
    const size_t first = std::min(end, paragraph);
    return first == std::u16string_view::npos ? text.size() : first + 1;
}

OruChatWindowController* OruChatWindowController::allocWithChannel(OruChatChannelEx* chat)
{
    OruChatWindowController* controller = nullptr;
    if (OruGui_Invoke([&controller, chat] { controller = new OruChatWindowController(chat); }) < 0)
        return nullptr;
    return controller;
}

void OruChatWindowController::destroy(OruChatWindowController* controller)
{
    if (!controller)
        return;
    QPointer<OruChatWindowController> window(controller);
    OruGui_Post(
        [window]
        {
            if (!window)
                return;
            window->close();
            delete window.data();
        });
}

OruChatWindowController::OruChatWindowController(OruChatChannelEx* chat, QWidget* parent)
    : QWidget(parent, Qt::Window), channel_(chat)
{
    OruChatChannelEx_Retain(channel_);
    setWindowTitle(Format("wndChat.title", Tr("quor.productName")));
    tvChat_ = new QTextEdit(this);
    tvChat_->setReadOnly(true);
    tvChat_->setAcceptRichText(false);
    boxOverlay_ = new QFrame(this);
    boxOverlay_->setAutoFillBackground(true);
    boxOverlay_->setFrameShape(QFrame::StyledPanel);
    lblOverlay_ = new QLabel(boxOverlay_);
    lblOverlay_->setTextFormat(Qt::PlainText);
    lblOverlay_->setAlignment(Qt::AlignCenter);
    auto* overlayLayout = new QVBoxLayout(boxOverlay_);
    overlayLayout->addWidget(lblOverlay_);
    tfMessage_ = new QLineEdit(this);
    tfMessage_->setPlaceholderText(Tr("wndChat.cueNewMessage"));
    btnSend_ = new QPushButton(Tr("wndChat.btnSendMessage"), this);

    auto* layout = new QGridLayout(this);
    layout->addWidget(tvChat_, 0, 0, 1, 2);
    layout->addWidget(boxOverlay_, 0, 0, 1, 2); /* over the transcript */
    layout->addWidget(tfMessage_, 1, 0);
    layout->addWidget(btnSend_, 1, 1);
    resize(420, 480);

    connect(btnSend_, &QPushButton::clicked, this, &OruChatWindowController::sendMessage);
    connect(tfMessage_, &QLineEdit::returnPressed, this, &OruChatWindowController::sendMessage);
    connect(tfMessage_, &QLineEdit::textChanged, this,
            [this](const QString& text)
            {
                if (text.size() > kChatMessageLimit)
                    tfMessage_->setText(text.left(kChatMessageLimit));
            });

    loaded_ = QDateTime::currentDateTime();
    generateTags();
    lblOverlay_->setText(OruChatChannelEx_HasChannel(channel_)
                             ? Tr("wndChat.lblMessageStarting")
                             : Tr("wndChat.lblMessageChatNotReady"));
    tfMessage_->setEnabled(false);
    if (!OruChatChannelEx_HasChannel(channel_))
        return;
    registerCallbacks(true);
    QPointer<OruChatWindowController> self(this);
    const QDateTime when = loaded_;
    if (OruChatChannelEx_IsSynced(channel_))
        OruGui_Post(
            [self, when]
            {
                if (self)
                    self->doSync(when);
            });
    if (OruChatChannelEx_IsNameChanged(channel_))
        OruGui_Post(
            [self, when]
            {
                if (self)
                    self->doNameChange(when);
            });
}

OruChatWindowController::~OruChatWindowController()
{
    if (channel_)
        registerCallbacks(false);
    OruChatChannelEx_Release(channel_);
}

void OruChatWindowController::registerCallbacks(bool on)
{
    void* context = on ? this : nullptr;
    const struct
    {
        const char* name;
        OruCallbackProc function;
    } entries[] = {{"OnShow", OruCallback_Proc(&OnShow)},
                   {"OnSync", OruCallback_Proc(&OnSync)},
                   {"OnText", OruCallback_Proc(&OnText)},
                   {"OnNameChange", OruCallback_Proc(&OnNameChange)}};
    for (const auto& entry : entries)
        /* The four names are the object's own: registration cannot fail. */
        (void)OruChatChannelEx_RegisterCallback(channel_, entry.name, on ? entry.function : nullptr,
                                                context);
}

void OruChatWindowController::generateTags()
{
    QFont bold = tvChat_->font();
    bold.setBold(true);
    const auto add =
        [this](const char* name, const QColor& color, bool isBold, const QTextBlockFormat& block)
    {
        QTextCharFormat chars;
        chars.setForeground(color);
        if (isBold)
            chars.setFontWeight(QFont::Bold);
        tags_.insert(QString::fromLatin1(name), {chars, block});
    };
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    QTextBlockFormat header;
    header.setTextIndent(10);
    header.setRightMargin(10);
    QTextBlockFormat body;
    body.setTextIndent(0);
    body.setLeftMargin(20);
    body.setRightMargin(20);
    add("info", OruResource::systemColor(3), false, centred);
    add("error", OruResource::systemColor(0), false, centred);
    add("timestamp", QColor(Qt::lightGray), false, header);
    add("msg_out", OruResource::systemColor(2), true, header);
    add("msg_in", OruResource::systemColor(1), true, header);
    add("msg_body", palette().color(QPalette::Text), false, body);
}

void OruChatWindowController::insert(const QString& text, const char* tag)
{
    const auto& format = tags_[QString::fromLatin1(tag)];
    QTextCursor cursor(tvChat_->document());
    cursor.movePosition(QTextCursor::End);
    /* Line by line, so each new paragraph takes the tag's block format;
     * the text itself always goes in as plain text. */
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); i++)
    {
        if (i > 0)
            cursor.insertBlock(format.second, format.first);
        else
            cursor.mergeBlockFormat(format.second);
        cursor.insertText(lines[i], format.first);
    }
}

void OruChatWindowController::sendMessage()
{
    const QString text = tfMessage_->text();
    const QByteArray bytes = text.toUtf8();
    if (OruString_IsEmpty(bytes.constData()))
        return;
    if (OruChatChannelEx_SendText(channel_, bytes.constData()) < 1)
    {
        appendBanner(1, Tr("wndChat.lblMessageSendError"));
        return;
    }
    tfMessage_->clear();
    appendMessage(QDateTime::currentDateTime(), 0, localName_, text);
}

void OruChatWindowController::doSync(const QDateTime&)
{
    localName_ = QString::fromStdString(OruChatChannelEx_GetFriendlyName(channel_));
    remoteName_ = QString::fromStdString(OruChatChannelEx_GetRemoteFriendlyName(channel_));
    boxOverlay_->hide();
    tfMessage_->setEnabled(true);
}

void OruChatWindowController::doNameChange(const QDateTime&)
{
    remoteName_ = QString::fromStdString(OruChatChannelEx_GetRemoteFriendlyName(channel_));
    appendBanner(0, Format("wndChat.lblMessageNameChange", remoteName_));
}

void OruChatWindowController::doText(uint32_t timestamp, uint32_t, const QString& text)
{
    appendMessage(At(timestamp), 1, remoteName_, text);
    show();
    raise();
    activateWindow();
}

void OruChatWindowController::appendBanner(int style, const QString& banner)
{
    insert(QStringLiteral("\n*** %1 ***\n").arg(banner), style == 1 ? "error" : "info");
    onAppend();
}

void OruChatWindowController::appendMessage(const QDateTime& when, int direction,
                                            const QString& from, const QString& message)
{
    const QString time = QLocale().toString(when.time(), QStringLiteral("hh:mm:ss AP"));
    insert(QStringLiteral("\n%1  ").arg(time), "timestamp");
    insert(from + QStringLiteral(":\n\n"), direction == 0 ? "msg_out" : "msg_in");
    insert(message, "msg_body");
    insert(QStringLiteral("\n"), "msg_body");
    onAppend();
}

void OruChatWindowController::onAppend()
{
    QTextDocument* document = tvChat_->document();
    const QString all = document->toPlainText();
    const size_t cut = OruChatTrimCount(
        std::u16string_view(reinterpret_cast<const char16_t*>(all.utf16()), all.size()));
    if (cut > 0)
    {
        QTextCursor cursor(document);
        cursor.setPosition(0);
        cursor.setPosition(static_cast<int>(cut), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        const auto& format = tags_[QStringLiteral("info")];
        cursor.setPosition(0);
        cursor.insertText(QStringLiteral("\n*** %1 ***\n").arg(Tr("wndChat.lblEndOfHistory")),
                          format.first);
    }
    tvChat_->verticalScrollBar()->setValue(tvChat_->verticalScrollBar()->maximum());
}

} // namespace quor::app
