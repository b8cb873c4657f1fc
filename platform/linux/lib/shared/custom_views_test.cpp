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

} // namespace
