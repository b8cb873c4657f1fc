/*
 * Small views and the GUID form of QUuid (custom_views.h).
 */
#include "platform/linux/lib/shared/custom_views.h"

#include <algorithm>
#include <cstdlib>

#include <QAbstractItemView>
#include <QCursor>
#include <QGridLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainterPath>
#include <QWindow>
#include <QEnterEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/linux/lib/shared/resource.h"
#include "utils/guid.h"
#include "utils/log_macros.h"

#define TAG "OruResourceImageView"

void OruWindow_FitTitle(QWidget* window)
{
    QLayout* layout = window ? window->layout() : nullptr;
    if (!layout)
        return;
    /* An empty item as wide as the title needs: the layout's minimum
     * includes it, and the window still grows with its contents (an
     * explicit minimum width on the window would stop the layout from
     * widening it). */
    const QMargins margins = layout->contentsMargins();
    const int need = window->fontMetrics().horizontalAdvance(window->windowTitle()) +
                     kOruTitleBarRoom - margins.left() - margins.right();
    auto* spacer = new QSpacerItem(need, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (auto* grid = qobject_cast<QGridLayout*>(layout))
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    else
        layout->addItem(spacer);
}

void OruLineEdit_FitText(QLineEdit* field, int maxWidth)
{
    if (!field)
        return;
    /* The field's frame and inner margins: its size hint less the
     * characters that hint is made for. */
    QLineEdit probe;
    probe.setFont(field->font());
    const int chrome = std::max(probe.sizeHint().width() - probe.fontMetrics().horizontalAdvance(
                                                               QString(17, QLatin1Char('x'))),
                                8);
    const QString text = field->text().isEmpty() ? field->placeholderText() : field->text();
    const int need = std::min(field->fontMetrics().horizontalAdvance(text) + chrome, maxWidth);
    field->setMinimumWidth(std::max(need, 0));
}

QUuid OruUuid_FromGuid(const GUID* guid)
{
    char text[ORU_GUID_STRING_SIZE] = {};
    if (!guid || !OruGuid_BinToStr(guid, text, 0))
        return QUuid();
    return QUuid::fromString(QLatin1String(text));
}

GUID* OruUuid_ToGuid(const QUuid& uuid)
{
    auto* guid = static_cast<GUID*>(calloc(1, sizeof(GUID)));
    const QByteArray text = uuid.toByteArray(QUuid::WithoutBraces);
    if (guid && !OruGuid_StrToBin(text.constData(), guid))
    {
        free(guid);
        return nullptr;
    }
    return guid;
}

RectangleView::RectangleView(QWidget* parent) : QWidget(parent) {}

void RectangleView::setBackgroundColor(const QColor& color)
{
    color_ = color;
    update();
}

void RectangleView::setDrawsBackgroundColor(bool draws)
{
    draws_ = draws;
    update();
}

void RectangleView::paintEvent(QPaintEvent*)
{
    if (!draws_)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), color_);
}

ContainerView::ContainerView(QWidget* parent) : RectangleView(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void ContainerView::setContentView(QWidget* view)
{
    if (content_)
    {
        layout()->removeWidget(content_);
        content_->setParent(nullptr);
    }
    content_ = view;
    if (view)
        layout()->addWidget(view);
}

CenteredClipView::CenteredClipView(QWidget* parent) : QScrollArea(parent)
{
    /* A document smaller than the visible area is centred in it; a larger
     * one scrolls from its origin. */
    setAlignment(Qt::AlignCenter);
    setWidgetResizable(false);
}

OruHoverButton::OruHoverButton(QWidget* parent) : QPushButton(parent)
{
    setAttribute(Qt::WA_Hover);
}

void OruHoverButton::setMainImage(const QIcon& image)
{
    mainImage_ = image;
    if (!mouseIn_)
        setIcon(mainImage_);
}

void OruHoverButton::setAlternateImage(const QIcon& image)
{
    altImage_ = image;
    if (mouseIn_)
        setIcon(altImage_);
}

void OruHoverButton::setMouseIn(bool in)
{
    mouseIn_ = in;
    setIcon(in ? altImage_ : mainImage_);
}

void OruHoverButton::enterEvent(QEnterEvent* event)
{
    setMouseIn(true);
    QPushButton::enterEvent(event);
}

void OruHoverButton::leaveEvent(QEvent* event)
{
    setMouseIn(false);
    QPushButton::leaveEvent(event);
}

void OruHoverButton::showEvent(QShowEvent* event)
{
    /* A button that appears under the mouse gets no enter event. */
    setMouseIn(rect().contains(mapFromGlobal(QCursor::pos())));
    QPushButton::showEvent(event);
}

OruResourceImageView::OruResourceImageView(QWidget* parent) : QLabel(parent) {}

void OruResourceImageView::setResourceKey(const QString& key)
{
    key_ = key;
    if (key.isEmpty())
        return;
    const QIcon image = OruResource::sharedInstance().iconForKey(key);
    if (image.isNull())
    {
        ORU_WLOG_WARN(TAG, "no resource image for key %s", key.toUtf8().constData());
        return;
    }
    const QSize wanted = size().isEmpty() ? QSize(64, 64) : size();
    setPixmap(image.pixmap(wanted));
}

HoverTableRowView::HoverTableRowView(QObject* parent) : QStyledItemDelegate(parent) {}

void HoverTableRowView::attach(QAbstractItemView* view)
{
    if (!view || view_ == view)
        return;
    view_ = view;
    view->setItemDelegate(this);
    view->setMouseTracking(true);
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
}

void HoverTableRowView::setMouseInside(int row)
{
    if (row < 0)
        row = -1;
    if (row == hoverRow_)
        return;
    const int previous = hoverRow_;
    hoverRow_ = row;
    redraws_++;
    redrawRow(previous);
    redrawRow(row);
}

void HoverTableRowView::redrawRow(int row)
{
    if (!view_ || row < 0 || !view_->model())
        return;
    const QModelIndex first = view_->model()->index(row, 0, view_->rootIndex());
    if (!first.isValid())
        return;
    const QRect cell = view_->visualRect(first);
    view_->viewport()->update(QRect(0, cell.y(), view_->viewport()->width(), cell.height()));
}

bool HoverTableRowView::eventFilter(QObject* watched, QEvent* event)
{
    if (view_ && watched == view_->viewport())
    {
        switch (event->type())
        {
        case QEvent::MouseMove:
        case QEvent::HoverMove:
        {
            const QPoint at = event->type() == QEvent::MouseMove
                                  ? static_cast<QMouseEvent*>(event)->position().toPoint()
                                  : static_cast<QHoverEvent*>(event)->position().toPoint();
            setMouseInside(view_->indexAt(at).row());
            break;
        }
        case QEvent::Leave:
            setMouseInside(-1);
            break;
        default:
            break;
        }
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

QColor HoverTableRowView::selectedControlColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::Highlight);
    color.setAlpha(80);
    return color;
}

QColor HoverTableRowView::alternateSelectedControlColor(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

void HoverTableRowView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    const int width = view_ ? view_->viewport()->width() : option.rect.right() + 1;
    const QRectF row(0, option.rect.y(), width, option.rect.height());
    const bool selectable = !view_ || view_->selectionMode() != QAbstractItemView::NoSelection;

    painter->save();
    painter->setClipRect(option.rect);
    /* The row's own background, then the hover fill over it. */
    const QVariant background = index.data(Qt::BackgroundRole);
    painter->fillRect(option.rect, background.canConvert<QBrush>()
                                       ? background.value<QBrush>()
                                       : option.palette.brush(QPalette::Base));
    if (index.row() == hoverRow_)
        painter->fillRect(option.rect, selectedControlColor(option.palette));
    if (selectable && (option.state & QStyle::State_Selected))
    {
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(row.adjusted(5.5, 5.5, -5.5, -5.5), 10, 10);
        painter->fillPath(path, selectedControlColor(option.palette));
        painter->setPen(alternateSelectedControlColor(option.palette));
        painter->drawPath(path);
    }
    painter->restore();

    /* The cell's content in its normal colours, over the painting above. */
    QStyleOptionViewItem content(option);
    content.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
    content.backgroundBrush = Qt::NoBrush;
    QStyledItemDelegate::paint(painter, content, index);
}

ImageView::ImageView(QWidget* parent) : QLabel(parent) {}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
    {
        QLabel::mousePressEvent(event);
        return;
    }
    QWidget* top = window();
    /* The window manager moves the window when it can; otherwise the
     * window follows the mouse until the button is released. */
    QWindow* handle = top->windowHandle();
    dragging_ = !(handle && handle->startSystemMove());
    pressGlobal_ = event->globalPosition().toPoint();
    windowAtPress_ = top->pos();
    event->accept();
}

void ImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
    {
        QLabel::mouseMoveEvent(event);
        return;
    }
    window()->move(windowAtPress_ + event->globalPosition().toPoint() - pressGlobal_);
    event->accept();
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    dragging_ = false;
    QLabel::mouseReleaseEvent(event);
}

OruIndexPath OruIndexPath::indexPathForRow(int row, int section)
{
    OruIndexPath path;
    path.indexes_ = {section, row};
    return path;
}

int OruIndexPath::indexAtPosition(int position) const
{
    return position >= 0 && position < indexes_.size() ? indexes_[position] : -1;
}
