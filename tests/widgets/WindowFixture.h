#pragma once
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <memory>

#include "TestFixture.h"
#include "shell/MainWindow.h"

namespace kivo::test {

// The main window on the virtual clock, with the simulated acceptor on `acceptorPort`
// (0: no acceptor; silent ports 1 to `ports`). Start-up has run and the window is shown.
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void start(int acceptorPort = 1, int ports = 6) {
        window.reset();
        rig = std::make_unique<sim::SimRig>(acceptorPort, ports);
        window = std::make_unique<ui::MainWindow>(rig->host.station());
        window->startUp();
        window->show();
        QApplication::processEvents();
    }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        T* w = window->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    // Triggers a menu command by its objectName (Calibrate, Flash, Diagnostics, ...).
    void menu(const QString& name) const {
        QAction* a = window->findChild<QAction*>(name);
        ASSERT_NE(a, nullptr) << name.toStdString();
        a->trigger();
    }
    QString status() const { return window->status(); }
    WorkingState& state() const { return window->state(); }
    sim::AcceptorModel& model() const { return rig->model; }
    sim::SimLine& line(int n = 1) const { return rig->line(n); }
    double now() const { return rig->clock.now(); }

    std::unique_ptr<sim::SimRig> rig;
    std::unique_ptr<ui::MainWindow> window;
};

}  // namespace kivo::test
