/*
 * Supplies the shared pieces of settings sections: colours, label factories over TextStyles, a
 * margin-less row layout, a divider, a link button, problem-line helpers and focus helpers.
 * setShown moves focus to an heir before hiding the widget that holds it, and orderTabs derives
 * tab order from layout order by walking the root's layout depth-first.
 */
#include "settingswindow/SectionKit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>

#include "platform/DesktopOpen.h"
#include "platform/TextStyles.h"

namespace SectionKit {

using TextStyles::Style;

QColor problemColor() { return QColor(214, 40, 40); }
QColor warningColor() { return QColor(224, 118, 0); }
QColor goodColor() { return QColor(40, 160, 70); }

void tint(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    widget->setPalette(p);
}

void dropLater(QWidget* widget, QLayout* layout) {
    // Leaving the layout first frees the slot at once; hide stops drawing now, and deleteLater
    // waits for the event loop, so a caller still inside one of the widget's own signals keeps a
    // live object.
    if (layout) layout->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

void setShown(QWidget* widget, bool shown, QWidget* heir) {
    // Focus moves only when a visible widget is being hidden and the heir is visible and enabled;
    // in any other case the widget is just hidden.
    if (!shown && widget->isVisible() && heir && heir->isVisible() && heir->isEnabled()) {
        const QWidget* focused = widget->window()->focusWidget();
        // Compares with the window's focus widget, so focus held by any descendant of widget also
        // moves to the heir.
        if (focused && (focused == widget || widget->isAncestorOf(focused))) heir->setFocus(Qt::OtherFocusReason);
    }
    widget->setVisible(shown);
}

namespace {

void collectTabStops(const QLayout* layout, QList<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            // A widget that takes Tab focus is a stop and its children are not searched; any other
            // widget is searched through its own layout, so a plain container adds its inner
            // stops.
            if (w->focusPolicy() & Qt::TabFocus) out << w;
            else if (const QLayout* inner = w->layout()) collectTabStops(inner, out);
        } else if (const QLayout* inner = item->layout()) {
            collectTabStops(inner, out);
        }
    }
}

} // namespace

void orderTabs(QWidget* root) {
    QList<QWidget*> stops;
    if (const QLayout* layout = root->layout()) collectTabStops(layout, stops);
    // Chaining neighbours sets the whole order: stops A, B, C give the calls (A, B) and (B, C);
    // zero or one stop sets nothing.
    for (qsizetype i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

QLabel* title(const QString& text, QWidget* parent) { return TextStyles::label(text, Style::headline, false, parent); }

QLabel* modeBadge(const QString& text, QWidget* parent) {
    QLabel* badge = TextStyles::label(text, Style::caption, false, parent);
    QFont f = badge->font();
    f.setBold(true);
    badge->setFont(f);
    badge->setWordWrap(false);
    tint(badge, warningColor());
    badge->setObjectName(QStringLiteral("modeBadge"));
    return badge;
}

QLabel* note(const QString& text, QWidget* parent) { return TextStyles::label(text, Style::callout, true, parent); }

QLabel* explanation(const QString& text, QWidget* parent) {
    QLabel* l = TextStyles::label(text, Style::callout, false, parent);
    // Text without ** keeps the label's default text format.
    if (text.contains(QLatin1String("**"))) {
        // Our own texts only: escaped first, so only the emphasis becomes markup.
        static const QRegularExpression bold(QStringLiteral("\\*\\*(.+?)\\*\\*"));
        QString html = text.toHtmlEscaped();
        html.replace(bold, QStringLiteral("<b>\\1</b>"));
        l->setTextFormat(Qt::RichText);
        l->setText(html);
    }
    l->setObjectName(QStringLiteral("explanation"));
    return l;
}

QLabel* oneLine(const QString& text, Style style, bool secondary, QWidget* parent) {
    QLabel* l = TextStyles::label(text, style, secondary, parent);
    l->setWordWrap(false);
    return l;
}

QLabel* problemLine(QWidget* parent) {
    QLabel* l = TextStyles::label(QString(), Style::callout, false, parent);
    tint(l, problemColor());
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setVisible(false);
    l->setObjectName(QStringLiteral("problemLine"));
    return l;
}

void setProblem(QLabel* line, const QString& text) {
    line->setText(text);
    // An empty text hides the line, so clearing a problem also gives back its space.
    line->setVisible(!text.isEmpty());
}

QPushButton* linkButton(const QString& text, const QUrl& url, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(TextStyles::font(Style::callout));
    // The URL is also kept as the button's "url" property, where it can be read from the button.
    b->setProperty("url", url);
    b->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; text-align: left; }"));
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The button is the context object, so the connection ends when the button is destroyed.
    QObject::connect(b, &QPushButton::clicked, b,
                     [b, url] { DesktopOpen::openOrTell(url, DesktopOpen::pageRefused(), b); });
    return b;
}

QHBoxLayout* row(int spacing) {
    auto* r = new QHBoxLayout;
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(spacing);
    return r;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace SectionKit
