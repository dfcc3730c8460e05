#pragma once
#include <QString>

#include "calibration/CalibrationCore.h"
#include "calibration/CalibrationWords.h"
#include "dataview/NoteCapture.h"
#include "flash/FlashUpload.h"
#include "flash/FlashWords.h"
#include "station/Station.h"

namespace kivo::test {

// Hands a station's events to `events`, as the window takes them.
inline void wordStation(Station& station, ExchangeEvents& events) {
    ExchangeEvents* e = &events;
    QObject::connect(&station, &Station::exchangeStarted,
                     [e](Exchange k) { e->exchangeStarted(k); });
    QObject::connect(&station, &Station::noticeDue, [e](Exchange k) { e->noticeDue(k); });
    QObject::connect(&station, &Station::exchangeEnded,
                     [e](Exchange k, const ExchangeOutcome& o) { e->exchangeEnded(k, o); });
    QObject::connect(&station, &Station::codeUnsendable, [e] { e->codeUnsendable(); });
    QObject::connect(&station, &Station::searchProgress, [e](int p) { e->searchProgress(p); });
    QObject::connect(&station, &Station::searchEnded,
                     [e](const SearchOutcome& o) { e->searchEnded(o); });
    QObject::connect(&station, &Station::busyChanged, [e](bool on) { e->busy(on); });
    QObject::connect(&station, &Station::beepDue, [e] { e->beep(); });
    QObject::connect(&station, &Station::commandLineDone, [e] { e->commandLineDone(); });
}

// A calibration panel that shows nothing but keeps the last result text.
struct QuietCalibrationView final : CalibrationBoxes {
    void setTxCal(const QString&) override {}
    void setTxCalstat(const QString& text) override { txCalstat = text; }
    void paintNow() override {}
    void showProgressBar(bool) override {}
    void showDone(bool) override {}
    void showCbRemoved(bool) override {}
    void showPanel() override {}
    void hidePanel() override {}
    void message(const QString&, const QString&) override {}
    void setCommandLine(const QString&) override {}
    void resetCommandLine() override {}
    QString txCalstat;
    CalibrationWording wording{*this};  // what the calibration core talks to
};

// A flash panel that shows nothing but keeps the last text.
struct QuietProgramView final : ProgramView {
    void showProgramText(const QString& t) override { text = t; }
    void showProgramProgress(int) override {}
    QString text;
};

// A plot that draws nothing but counts the notes.
struct CountingCurves final : dataview::CurveSink {
    bool markerShown(int) const override { return true; }
    void drawNoteCurve(int, dataview::Rgb) override {}
    void noteProcessed() override { ++notes; }
    int notes = 0;
};

}  // namespace kivo::test
