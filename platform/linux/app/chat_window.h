/*
 * The chat window: the transcript (a read-only QTextEdit with the text
 * formats "info", "error", "timestamp", "msg_out", "msg_in" and
 * "msg_body"), an overlay over it while chat is not ready, the message
 * field and Send. It registers for the chat object's callbacks
 * (chat_channel_ex.h) and moves their work to the GUI thread; peer texts
 * and names are inserted as plain text. The transcript keeps at most
 * 125,000 characters: past that its oldest whole lines covering 25,000
 * characters go and an end-of-history banner takes their place.
 *
 * Threads: created (allocWithChannel), used and destroyed on the GUI
 * thread; allocWithChannel and destroy may be called from any thread. The
 * destructor unregisters the callbacks, so a destroyed window leaves none
 * behind; work already queued for it finds it gone and does nothing.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTextCharFormat>
#include <QTextBlockFormat>
#include <QWidget>

#include "platform/linux/app/chat_channel_ex.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace quor::app
{

/* The transcript's limits and the message field's. */
constexpr int kChatTranscriptLimit = 125000;
constexpr int kChatTrimCharacters = 25000;
constexpr int kChatMessageLimit = 512;

/* How many characters to delete from the start of the transcript: 0 up to
 * the limit; past it the whole lines that cover the first 25,000
 * characters, through the line end of the line holding the 25,000th
 * character (everything when no line end follows). Qt-free. */
size_t OruChatTrimCount(std::u16string_view text);

class OruChatWindowController : public QWidget
{
    Q_OBJECT

public:
    /* The window for chat (may be NULL), made on the GUI thread while the
     * caller waits; NULL when it could not be made. */
    static OruChatWindowController* allocWithChannel(OruChatChannelEx* chat);
    /* Closes and deletes the window on the GUI thread without waiting;
     * NULL does nothing. */
    static void destroy(OruChatWindowController* controller);

    explicit OruChatWindowController(OruChatChannelEx* chat, QWidget* parent = nullptr);
    ~OruChatWindowController() override;

    /* Sends the field's text (Send and Return in the field). */
    void sendMessage();
    void doSync(const QDateTime& when);
    void doNameChange(const QDateTime& when);
    void doText(uint32_t timestamp, uint32_t messageId, const QString& text);
    /* style 1 "error", otherwise "info". */
    void appendBanner(int style, const QString& banner);
    /* direction 0 out, 1 in. */
    void appendMessage(const QDateTime& when, int direction, const QString& from,
                       const QString& message);

    QTextEdit* transcript() const { return tvChat_; }
    QLineEdit* messageField() const { return tfMessage_; }
    QFrame* overlay() const { return boxOverlay_; }
    QLabel* overlayLabel() const { return lblOverlay_; }
    QPushButton* sendButton() const { return btnSend_; }
    const QString& localName() const { return localName_; }
    const QString& remoteName() const { return remoteName_; }

private:
    void onAppend();
    void generateTags();
    void insert(const QString& text, const char* tag);
    void registerCallbacks(bool on);

    OruChatChannelEx* channel_;
    QTextEdit* tvChat_ = nullptr;
    QLineEdit* tfMessage_ = nullptr;
    QPushButton* btnSend_ = nullptr;
    QFrame* boxOverlay_ = nullptr;
    QLabel* lblOverlay_ = nullptr;
    QHash<QString, QPair<QTextCharFormat, QTextBlockFormat>> tags_;
    QString localName_;
    QString remoteName_;
    QDateTime loaded_;
};

} // namespace quor::app
