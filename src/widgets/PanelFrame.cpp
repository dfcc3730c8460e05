/*
 * Draws a main-window panel and handles its closing: paintEvent draws a light border with the
 * caption cut into its top edge, each close button hides the panel through the Shell, and a hide
 * sends the keyboard focus back to the command line.
 */
#include "widgets/PanelFrame.h"

#include <QApplication>
#include <QPainter>

#include "widgets/Look.h"

namespace kivo::ui {

PanelFrame::PanelFrame(QWidget* parent, Shell& shell, const QString& objectName,
                       const QString& caption, int widthTwips, int heightTwips,
                       const QColor& background)
    : QFrame(parent), shell_(shell), caption_(caption) {
    setObjectName(objectName);
    place(this, 0, 0, widthTwips, heightTwips);
    setColors(this, Qt::white, background);
    setFont(msSans(9.75, true));
    hide();
}

QPushButton* PanelFrame::addCloseButton(const QString& objectName, int left) {
    auto* x = new QPushButton(QStringLiteral("X"), this);
    x->setObjectName(objectName);
    place(x, left, 60, 315, 315);
    setColors(x, Qt::black, rgb(192, 192, 192));
    onClick(shell_, x, [this] {
        // Hiding touches a control, so it runs through inView, on the window's thread while the
        // handler waits.
        shell_.inView([this] { hide(); });
        shell_.resetCommandLine();
    });
    return x;
}

void PanelFrame::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // A framed border with the caption set into its top edge.
    QPainter p(this);
    const QFontMetrics fm(font());
    // Half the font height runs the top border through the middle of the caption; without a
    // caption it sits one pixel down.
    const int top = caption_.isEmpty() ? 1 : fm.height() / 2;
    p.setPen(QPen(palette().color(QPalette::Window).lighter(160), 1));
    p.drawRect(rect().adjusted(2, top, -3, -3));
    if (!caption_.isEmpty()) {
        // The caption box starts 120 twips in (8 pixels at 96 logical dpi) and is 8 pixels wider
        // than the text; it is filled first so the border does not cross the caption.
        const QRect textRect(px(120), 0, fm.horizontalAdvance(caption_) + 8, fm.height());
        p.fillRect(textRect, palette().color(QPalette::Window));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(textRect, Qt::AlignCenter, caption_);
    }
}

void PanelFrame::hideEvent(QHideEvent* event) {
    // The focus leaves with the panel for the command line, not for the next control in line.
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) shell_.focusCommandLine();
    QFrame::hideEvent(event);
}

}  // namespace kivo::ui
