/*
 * Small views that windows build on, and the GUID form of QUuid:
 *
 *   RectangleView        fills itself with a colour while drawsBackgroundColor
 *   ContainerView        holds one content view that fills it
 *   CenteredClipView     a scroll area that shows a smaller document centred
 *   OruHoverButton       shows its alternate image while the mouse is over it
 *   OruResourceImageView shows the OruResource image named by its key
 *
 * GUI thread only; the GUID helpers on any thread.
 */
#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUuid>
#include <QWidget>

#include <winpr/wtypes.h>

/* The QUuid of guid; a null QUuid for NULL. */
QUuid OruUuid_FromGuid(const GUID* guid);
/* A new GUID (free()) equal to uuid, or NULL when memory runs out. */
GUID* OruUuid_ToGuid(const QUuid& uuid);

class RectangleView : public QWidget
{
public:
    explicit RectangleView(QWidget* parent = nullptr);
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return color_; }
    void setDrawsBackgroundColor(bool draws);
    bool drawsBackgroundColor() const { return draws_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    bool draws_ = true;
};

class ContainerView : public RectangleView
{
public:
    explicit ContainerView(QWidget* parent = nullptr);
    /* Takes view in place of the current content (which is removed, not
     * deleted); NULL leaves the container empty. */
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }

private:
    QPointer<QWidget> content_;
};

class CenteredClipView : public QScrollArea
{
public:
    explicit CenteredClipView(QWidget* parent = nullptr);
};

class OruHoverButton : public QPushButton
{
public:
    explicit OruHoverButton(QWidget* parent = nullptr);
    void setMainImage(const QIcon& image);
    void setAlternateImage(const QIcon& image);
    bool mouseIn() const { return mouseIn_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setMouseIn(bool in);

    bool mouseIn_ = false;
    QIcon mainImage_;
    QIcon altImage_;
};

class OruResourceImageView : public QLabel
{
public:
    explicit OruResourceImageView(QWidget* parent = nullptr);
    /* Shows the OruResource image named key ("imageLogo"); a key that names
     * none logs the warning "no resource image for key %s" and keeps the
     * current image. */
    void setResourceKey(const QString& key);
    QString resourceKey() const { return key_; }

private:
    QString key_;
};
