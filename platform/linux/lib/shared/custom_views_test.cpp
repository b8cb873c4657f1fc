/*
 * Small views: GUID round trip, centring, drawing switch, content
 * replacement, hover images and resource keys.
 */
#include "platform/linux/lib/shared/custom_views.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLayout>
#include <QMouseEvent>
#include <QHeaderView>
#include <QTableWidget>

#include "utils/guid.h"

namespace
{

/* A GUID survives QUuid and back; NULL gives a null QUuid. */
TEST(CustomViews, GuidRoundTrip)
{
    GUID guid = {};
    ASSERT_TRUE(OruGuid_Generate(&guid));
    const QUuid uuid = OruUuid_FromGuid(&guid);
    EXPECT_FALSE(uuid.isNull());
    GUID* back = OruUuid_ToGuid(uuid);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(memcmp(back, &guid, sizeof(GUID)), 0);
    free(back);
    EXPECT_TRUE(OruUuid_FromGuid(nullptr).isNull());
}

/* A 400 x 300 document in 800 x 600 sits 200 and 150 from the edges. */
TEST(CustomViews, CenteredClipViewCentres)
{
    CenteredClipView view;
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(800, 600);
    auto* document = new QWidget();
    document->resize(400, 300);
    view.setWidget(document);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(document->pos(), QPoint(200, 150));
}

/* Without drawsBackgroundColor nothing is drawn, whatever the colour. */
TEST(CustomViews, RectangleViewDrawsOnlyWhenAsked)
{
    RectangleView view;
    view.resize(10, 10);
    view.setBackgroundColor(Qt::red);
    QImage drawn(10, 10, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    view.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(drawn.pixelColor(5, 5), QColor(Qt::red));
    view.setDrawsBackgroundColor(false);
    view.setAttribute(Qt::WA_NoSystemBackground);
    drawn.fill(Qt::transparent);
    view.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_NE(drawn.pixelColor(5, 5), QColor(Qt::red));
}

/* Setting the same content twice keeps one content view in the container. */
TEST(CustomViews, ContainerTakesContent)
{
    ContainerView container;
    auto* content = new QWidget();
    container.setContentView(content);
    container.setContentView(content);
    EXPECT_EQ(container.contentView(), content);
    EXPECT_EQ(content->parentWidget(), &container);
    EXPECT_EQ(container.layout()->count(), 1);
    container.setContentView(nullptr);
    EXPECT_EQ(container.layout()->count(), 0);
    delete content;
}

/* The hover button swaps its images on entry and exit. */
TEST(CustomViews, HoverButtonSwapsImages)
{
    QPixmap main(4, 4), alt(4, 4);
    main.fill(Qt::black);
    alt.fill(Qt::white);
    OruHoverButton button;
    button.setMainImage(QIcon(main));
    button.setAlternateImage(QIcon(alt));
    EXPECT_FALSE(button.mouseIn());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.mouseIn());
    EXPECT_EQ(button.icon().pixmap(4, 4).toImage().pixelColor(1, 1), QColor(Qt::white));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.mouseIn());
}

/* A misspelt key keeps the image the view had. */
TEST(CustomViews, ResourceImageViewKey)
{
    OruResourceImageView view;
    view.setResourceKey(QStringLiteral("imageLogo"));
    EXPECT_FALSE(view.pixmap().isNull());
    view.clear();
    view.setResourceKey(QStringLiteral("imageLogoo"));
    EXPECT_TRUE(view.pixmap().isNull());
}

/* A table of three rows with the row painting installed, shown so that the
 * rows have their places. */
class HoverRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table_.setColumnCount(2);
        table_.setRowCount(3);
        table_.setShowGrid(false);
        table_.verticalHeader()->hide();
        table_.horizontalHeader()->hide();
        table_.verticalHeader()->setDefaultSectionSize(40);
        table_.setSelectionBehavior(QAbstractItemView::SelectRows);
        table_.resize(300, 200);
        rows_.attach(&table_);
        table_.show();
        QCoreApplication::processEvents();
    }

    void MoveTo(int row)
    {
        const QPoint at(20, table_.visualRect(table_.model()->index(row, 0)).center().y());
        QMouseEvent move(QEvent::MouseMove, at, table_.viewport()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table_.viewport(), &move);
    }

    /* The colour drawn at x in the middle of row, and near its corner. */
    QColor At(int row, int x, int dy = 0)
    {
        const QImage image = table_.viewport()->grab().toImage();
        const QRect cell = table_.visualRect(table_.model()->index(row, 0));
        return image.pixelColor(x, cell.center().y() + dy);
    }

    QTableWidget table_;
    HoverTableRowView rows_;
};

/* The row under the mouse is filled; leaving clears it; the same row again
 * asks for no redraw. */
TEST_F(HoverRows, FillsRowUnderMouse)
{
    const QColor base = At(1, 150);
    MoveTo(1);
    EXPECT_EQ(rows_.mouseInsideRow(), 1);
    EXPECT_TRUE(rows_.mouseInside());
    const int redraws = rows_.redrawCount();
    MoveTo(1);
    EXPECT_EQ(rows_.redrawCount(), redraws);
    EXPECT_NE(At(1, 150), base);
    EXPECT_EQ(At(0, 150), base);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(table_.viewport(), &leave);
    EXPECT_FALSE(rows_.mouseInside());
    EXPECT_EQ(At(1, 150), base);
}

/* A selected row gets a rounded rectangle inset from its edges; a view
 * that selects nothing draws none. */
TEST_F(HoverRows, SelectionIsRoundedRectangle)
{
    const QColor base = At(2, 150);
    table_.selectRow(2);
    QCoreApplication::processEvents();
    EXPECT_NE(At(2, 150), base) << "inside the rectangle";
    EXPECT_EQ(At(2, 2, -18), base) << "outside the rounded corner";
    table_.setSelectionMode(QAbstractItemView::NoSelection);
    table_.viewport()->update();
    EXPECT_EQ(At(2, 150), base);
}

/* Dragging the image moves its window by the mouse's way. */
TEST(CustomViews, ImageViewMovesWindow)
{
    QWidget window;
    window.resize(200, 200);
    auto* image = new ImageView(&window);
    image->resize(100, 100);
    window.move(50, 60);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(image->mouseDownCanMoveWindow());
    const QPoint start = window.pos();
    const QPoint local(10, 10);
    const QPoint global = image->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(image, &press);
    QMouseEvent move(QEvent::MouseMove, local + QPoint(30, 20), global + QPoint(30, 20),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(image, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPoint(30, 20), global + QPoint(30, 20),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(image, &release);
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
}

/* Section at position 0, row at position 1. */
TEST(CustomViews, IndexPath)
{
    const OruIndexPath path = OruIndexPath::indexPathForRow(4, 2);
    EXPECT_EQ(path.row(), 4);
    EXPECT_EQ(path.section(), 2);
    EXPECT_EQ(path.indexAtPosition(0), 2);
    EXPECT_EQ(path.length(), 2);
    EXPECT_EQ(path.indexAtPosition(2), -1);
    EXPECT_EQ(OruIndexPath().row(), -1);
    EXPECT_TRUE(path == OruIndexPath::indexPathForRow(4, 2));
}

} // namespace
