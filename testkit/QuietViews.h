#pragma once
#include <QString>

#include "calibration/CalibrationCore.h"
#include "calibration/CalibrationWords.h"
#include "dataview/NoteCapture.h"
#include "flash/FlashUpload.h"
#include "flash/FlashWords.h"

namespace kivo::test {

// A calibration panel that shows nothing but keeps the last result text.
struct QuietCalibrationView final : CalibrationBoxes {
    void setProgressText(const QString&) override {}
    void setResultText(const QString& text) override { txCalstat = text; }
    void paintNow() override {}
    void showProgressBar(bool) override {}
    void showDone(bool) override {}
    void showCashBoxRemovedStep(bool) override {}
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
