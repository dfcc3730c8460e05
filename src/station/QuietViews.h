#pragma once
#include <QString>

#include "calibration/CalibrationCore.h"
#include "dataview/NoteCapture.h"
#include "flash/FlashUpload.h"

namespace kivo {

// Views that show nothing, for front ends without a window (the command line) and for tests.

// A calibration panel that shows nothing but keeps the last result text.
struct QuietCalibrationView final : CalibrationView {
    void setTxCal(const QString&) override {}
    void setTxCalstat(const QString& text) override { txCalstat = text; }
    void paintNow() override {}
    void showProgressBar(bool) override {}
    void showDone(bool) override {}
    bool cbRemovedShown() const override { return cbRemoved; }
    void showCbRemoved(bool shown) override { cbRemoved = shown; }
    void showPanel() override {}
    void hidePanel() override {}
    void message(const QString&, const QString&) override {}
    QString txCalstat;
    bool cbRemoved = true;
};

// A flash panel that shows nothing but keeps the last text.
struct QuietProgramView : ProgramView {
    void showProgramText(const QString& t) override { text = t; }
    void showProgramProgress(int) override {}
    QString text;
};

// A plot that draws nothing but counts the notes.
struct CountingCurves : dataview::CurveSink {
    bool markerShown(int) const override { return true; }
    void drawNoteCurve(int, dataview::Rgb) override {}
    void noteProcessed() override { ++notes; }
    int notes = 0;
};

}  // namespace kivo
