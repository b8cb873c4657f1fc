/*
 * OruClickableLinkTextField: a label that shows a little HTML with
 * links, gives its links the pointing-hand cursor and reports a click on a
 * link to its delegate. A click counts when the mouse button goes down and
 * up on the same link; pressing on one link and releasing on another opens
 * nothing. The delegate is asked first; when it does not handle the link
 * (or there is none) the link is opened through OruGui_OpenUrl, which opens
 * only web links and local folders.
 *
 * The HTML is the program's own (language texts with links); text from a
 * peer, a server or a file that goes into it is escaped first
 * (QString::toHtmlEscaped). The text is not editable or selectable. GUI
 * thread only.
 */
#pragma once

#include <QLabel>
#include <QString>
#include <QUrl>

class OruClickableLinkTextField;

class OruClickableLinkTextFieldDelegate
{
public:
    /* True when the delegate handled url (then nothing else opens it). */
    virtual bool textFieldOpenUrl(OruClickableLinkTextField* field, const QUrl& url) = 0;

protected:
    ~OruClickableLinkTextFieldDelegate() = default;
};

class OruClickableLinkTextField : public QLabel
{
public:
    explicit OruClickableLinkTextField(QWidget* parent = nullptr);

    /* Shows html (rich text in the field's font and colours). */
    void setStringValue(const QString& html);

    /* The delegate (borrowed; NULL for none). */
    void setCustomDelegate(OruClickableLinkTextFieldDelegate* delegate) { delegate_ = delegate; }
    OruClickableLinkTextFieldDelegate* customDelegate() const { return delegate_; }

    /* What a click on the link href does: the delegate, else the desktop.
     * True when the delegate handled it or the desktop opened it. */
    bool openLink(const QString& href);

    /* The link at pos of the field ("" for none). */
    QString urlAtMouse(const QPointF& pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    OruClickableLinkTextFieldDelegate* delegate_ = nullptr;
    QString hoveredLink_;
    QString clickedLink_;
};
