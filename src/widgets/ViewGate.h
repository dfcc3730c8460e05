#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace kivo::ui {

// Hands work to a view's thread from its station's. On the view's thread itself the work runs at
// once, as a plain call. From another thread, run() waits until the view has done it and post()
// does not wait; either way the view does the work in the order it was handed over, after the
// station's signals sent before it. Once closed (the view is going), work handed over is dropped
// and a caller waiting in run() goes on.
class ViewGate {
  public:
    // Made on the view's thread.
    ViewGate();
    ~ViewGate();
    ViewGate(const ViewGate&) = delete;
    ViewGate& operator=(const ViewGate&) = delete;

    bool onViewThread() const;
    void run(const std::function<void()>& work);
    void post(std::function<void()> work);
    // On the view's thread: drops what waits and what comes later.
    void close();

  private:
    class Receiver;
    std::mutex mutex_;
    std::unique_ptr<Receiver> receiver_;  // on the view's thread; none once closed
    QThread* viewThread_ = nullptr;
};

}  // namespace kivo::ui
