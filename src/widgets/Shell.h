#pragma once
#include <QAbstractButton>
#include <QWidget>
#include <functional>

#include "protocol/Session.h"
#include "station/Station.h"

namespace kivo::ui {

struct WindowAction;  // panels/WindowAction.h: what the panels report

// What a status line text stands for, where a later event must know it without reading the text.
enum class StatusMark {
    None,
    ReadFailure,  // a read that came to nothing: the next complete read empties the line
    // A note judged against the reference: the line shows again what it showed before once
    // the reference goes.
    SensorCheck,
};

// What the panels need of the main window.
class Shell {
  public:
    virtual ~Shell() = default;
    virtual Session& session() = 0;
    // The engine of the line this window shows.
    virtual Station& station() = 0;
    // Show this panel and hide the other three.
    virtual void showPanel(QWidget* panel) = 0;
    // Runs a handler to its end through the station, on the station's thread. Keystrokes that
    // arrive meanwhile are held and delivered afterwards, in order, clicks are dropped; a receive
    // notification or a close request waits as well.
    virtual void run(const std::function<void()>& handler) = 0;
    // Every control a handler touches is touched in here: on the window's thread, while the
    // handler waits (a plain call when the station shares the window's thread). The handler may
    // read and write the working state in here too: the station is held meanwhile.
    virtual void inView(const std::function<void()>& work) = 0;
    // As inView, for what only shows: the handler goes on at once; the window does it in order.
    virtual void showInView(std::function<void()> work) = 0;
    // Paints what changed now, when the station shares the window's thread: nothing else would
    // paint until the handler ends. A station on a thread of its own leaves the window free to
    // paint as it goes, and this does nothing. From the window's thread.
    virtual void repaintNow(QWidget* widget) = 0;
    // Whether the program is ending (SIGTERM): a flash run ends between packets, as interrupted.
    // From any thread.
    virtual bool stopRequested() const { return false; }
    // Measures the drawing area into drawingWidthTwips and drawingHeightTwips (the plot runs it
    // before its geometry).
    virtual void layoutStep() = 0;
    // Gives the command line the keyboard focus, leaving its text as it is.
    virtual void focusCommandLine() = 0;

    // Shows `text` in the status line (txtStatus), marked as standing for `mark`.
    virtual void showStatus(const QString& text, StatusMark mark) = 0;
    // Empties the status line if what it shows was marked `mark` (a failure that is over); a
    // sensor check's words give way to what the line showed before them.
    virtual void clearStatus(StatusMark mark) = 0;
    // The command line (txBar): set without giving the focus, or emptied with the focus.
    virtual void setCommandLine(const QString& text) = 0;
    virtual void resetCommandLine() = 0;
    virtual void setBusyPointer(bool busy) = 0;
    virtual void beep() = 0;
    // An action the history keeps has ended (called inside its handler, before it returns).
    virtual void actionEnded(const WindowAction& action) { (void)action; }
};

// Connects a button's click to a handler run through Shell::run.
inline void onClick(Shell& shell, QAbstractButton* button, std::function<void()> handler) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [&shell, handler = std::move(handler)] { shell.run(handler); });
}

}  // namespace kivo::ui
