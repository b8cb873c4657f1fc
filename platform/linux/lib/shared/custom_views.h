/*
 * Small views that windows build on, and the GUID form of QUuid:
 *
 *   RectangleView        fills itself with a colour while drawsBackgroundColor
 *   ContainerView        holds one content view that fills it
 *   CenteredClipView     a scroll area that shows a smaller document centred
 *   OruHoverButton       shows its alternate image while the mouse is over it
 *   OruResourceImageView shows the OruResource image named by its key
 *   HoverTableRowView    the row painting of a table or list: the row under
 *                        the mouse is filled, the selected row gets a
 *                        rounded rectangle
 *   ImageView            an image that moves its window when dragged
 *   OruIndexPath         a (section, row) pair for sectioned tables
 *
 * GUI thread only; the GUID helpers on any thread.
 */
#pragma once

#include <QColor>
#include <QList>
#include <QStyledItemDelegate>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUuid>
#include <QWidget>

class QAbstractItemView;
class QLineEdit;

#include <winpr/wtypes.h>

/* Room a window manager's title bar takes beside the title: the icon and
 * three buttons. */
constexpr int kOruTitleBarRoom = 120;

/* Makes the window at least as wide as its title needs beside the title
 * bar's buttons (a window sized to small contents would cut its title).
 * Call it once the window's layout holds its contents. */
void OruWindow_FitTitle(QWidget* window);

/* Makes the field at least as wide as its text (a path, say) needs, up to
 * maxWidth; longer texts scroll. */
void OruLineEdit_FitText(QLineEdit* field, int maxWidth);

/* The widest a path field grows to show its path. */
constexpr int kOruPathFieldMaxWidth = 560;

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

/* The row painting of an item view, installed as its item delegate with
 * attach(). The row under the mouse is filled with the selected-control
 * colour (the palette's highlight, light); a selected row gets a rounded
 * rectangle (radius 10, inset 5.5) filled with that colour and outlined in
 * the alternate selected-control colour (the palette's highlight), unless
 * the view selects nothing. Cell texts keep their normal colours on both.
 * A resized view repaints all its rows, hovered and selected ones too. */
class HoverTableRowView : public QStyledItemDelegate
{
public:
    explicit HoverTableRowView(QObject* parent = nullptr);

    /* Installs this as view's delegate and follows the mouse over its
     * viewport; once per view. */
    void attach(QAbstractItemView* view);

    /* The row under the mouse, -1 for none. */
    int mouseInsideRow() const { return hoverRow_; }
    bool mouseInside() const { return hoverRow_ >= 0; }
    /* Stores the row and redraws the rows involved only when it changes. */
    void setMouseInside(int row);
    /* How many times a change of the hovered row asked for a redraw. */
    int redrawCount() const { return redraws_; }

    static QColor selectedControlColor(const QPalette& palette);
    static QColor alternateSelectedControlColor(const QPalette& palette);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redrawRow(int row);

    QPointer<QAbstractItemView> view_;
    int hoverRow_ = -1;
    int redraws_ = 0;
};

/* An image that moves its window when the mouse drags it: through the
 * window manager when the platform offers that, else by moving the window
 * along with the mouse. */
class ImageView : public QLabel
{
public:
    explicit ImageView(QWidget* parent = nullptr);
    /* Always true: dragging the image moves its window. */
    bool mouseDownCanMoveWindow() const { return true; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool dragging_ = false;
    QPoint pressGlobal_;
    QPoint windowAtPress_;
};

/* A path of two indexes: the section at position 0, the row at position 1.
 * The sectioned tables (bookmarks, credentials) address their rows so. */
class OruIndexPath
{
public:
    OruIndexPath() = default;
    static OruIndexPath indexPathForRow(int row, int section);
    /* The index at position, -1 past the end. */
    int indexAtPosition(int position) const;
    int length() const { return static_cast<int>(indexes_.size()); }
    int row() const { return indexAtPosition(1); }
    int section() const { return indexAtPosition(0); }
    bool operator==(const OruIndexPath& other) const { return indexes_ == other.indexes_; }

private:
    QList<int> indexes_;
};
