/*
 * The link text field: who opens a clicked link (its delegate, else the
 * desktop through the checked opener), press and release on different
 * links, links the opener refuses, text without links.
 */
#include "platform/linux/lib/shared/clickable_link_text_field.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>

#include "platform/linux/lib/shared/shell_test_env.h"

namespace
{

class RecordingDelegate : public OruClickableLinkTextFieldDelegate
{
public:
    explicit RecordingDelegate(bool handles) : handles_(handles) {}
    bool textFieldOpenUrl(OruClickableLinkTextField* field, const QUrl& url) override
    {
        fields.push_back(field);
        urls.push_back(url);
        return handles_;
    }
    std::vector<OruClickableLinkTextField*> fields;
    std::vector<QUrl> urls;

private:
    bool handles_;
};

class LinkField : public ::testing::Test
{
protected:
    void SetUp() override
    {
        field_.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        field_.setStringValue(QStringLiteral("<a href=\"https://one.example/\">AAAA</a> "
                                             "<a href=\"https://two.example/\">BBBB</a> plain"));
        field_.resize(600, 100);
        field_.show();
        const QFontMetrics metrics(field_.font());
        const int y = metrics.height() / 2 + 1;
        first_ = QPoint(metrics.horizontalAdvance(QStringLiteral("AA")), y);
        second_ = QPoint(metrics.horizontalAdvance(QStringLiteral("AAAA BB")), y);
        plain_ = QPoint(metrics.horizontalAdvance(QStringLiteral("AAAA BBBB pla")), y);
    }

    void Mouse(QEvent::Type type, QPoint at)
    {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, at, field_.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&field_, &event);
        QCoreApplication::processEvents();
    }
    void Click(QPoint down, QPoint up)
    {
        Mouse(QEvent::MouseButtonPress, down);
        Mouse(QEvent::MouseButtonRelease, up);
    }

    OruClickableLinkTextField field_;
    RecordingUrlHandler desktop_;
    QPoint first_, second_, plain_;
};

/* A delegate that handles the link keeps it from the desktop; one that
 * does not, or none, lets the desktop open it. */
TEST_F(LinkField, DelegateFirstThenDesktop)
{
    struct Case
    {
        std::optional<bool> delegateHandles;
        int desktopOpens;
    };
    for (const Case& test : {Case{true, 0}, Case{false, 1}, Case{std::nullopt, 1}})
    {
        std::optional<RecordingDelegate> delegate;
        if (test.delegateHandles)
            delegate.emplace(*test.delegateHandles);
        field_.setCustomDelegate(delegate ? &*delegate : nullptr);
        desktop_.opened.clear();

        Click(second_, second_);
        if (delegate)
        {
            ASSERT_EQ(delegate->urls.size(), 1u);
            EXPECT_EQ(delegate->urls[0], QUrl(QStringLiteral("https://two.example/")));
            EXPECT_EQ(delegate->fields[0], &field_);
        }
        ASSERT_EQ(desktop_.opened.size(), test.desktopOpens);
        if (test.desktopOpens)
        {
            EXPECT_EQ(desktop_.opened[0], QUrl(QStringLiteral("https://two.example/")));
        }
    }
    field_.setCustomDelegate(nullptr);
}

/* Down on one link, up on the other, or on plain text: nothing opens. */
TEST_F(LinkField, PressAndReleaseMustHitTheSameLink)
{
    RecordingDelegate delegate(false);
    field_.setCustomDelegate(&delegate);
    Click(first_, second_);
    Click(first_, plain_);
    Click(plain_, plain_);
    EXPECT_TRUE(delegate.urls.empty());
    EXPECT_TRUE(desktop_.opened.isEmpty());

    Click(first_, first_);
    ASSERT_EQ(delegate.urls.size(), 1u);
    EXPECT_EQ(delegate.urls[0], QUrl(QStringLiteral("https://one.example/")));
    field_.setCustomDelegate(nullptr);
}

/* A link that could run something is given to the delegate but never to
 * the desktop. */
TEST_F(LinkField, RefusedSchemesStayClosed)
{
    field_.setStringValue(QStringLiteral("<a href=\"file:///bin/sh\">AAAA</a>"));
    EXPECT_FALSE(field_.openLink(QStringLiteral("file:///bin/sh")));
    Click(first_, first_);
    EXPECT_FALSE(field_.openLink(QStringLiteral("javascript:alert(1)")));
    EXPECT_TRUE(desktop_.opened.isEmpty());
}

/* The text is not editable or selectable; the pointing hand shows over
 * links only, and text without links keeps the arrow everywhere. */
TEST_F(LinkField, PointingHandOverLinksOnly)
{
    EXPECT_EQ(field_.textInteractionFlags(), Qt::LinksAccessibleByMouse);
    EXPECT_FALSE(field_.openExternalLinks());
    EXPECT_EQ(field_.urlAtMouse(first_), QStringLiteral("https://one.example/"));
    EXPECT_EQ(field_.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(field_.urlAtMouse(plain_), QString());
    EXPECT_EQ(field_.cursor().shape(), Qt::ArrowCursor);

    field_.setStringValue(QStringLiteral("AAAA BBBB plain"));
    for (QPoint at : {first_, second_, plain_})
    {
        EXPECT_EQ(field_.urlAtMouse(at), QString());
        EXPECT_EQ(field_.cursor().shape(), Qt::ArrowCursor);
    }
}

} // namespace
