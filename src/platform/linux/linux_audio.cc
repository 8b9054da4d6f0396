#include "platform/linux/linux_audio.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "platform/linux/posix/detached_thread.h"
#include "platform/linux/posix/serial_work.h"

namespace orlimbo {
namespace {

// The engine and the work waiting for it; shared with the worker thread,
// which may outlive the WorkerEngine.
struct Worker {
  SerialWork work;
  std::unique_ptr<AudioEngine> engine;  // worker thread only, once made
  // The engine's fault after the latest answer it gave; read on any thread.
  std::atomic<AudioEngineFault> fault{AudioEngineFault::kNone};

  void run() {
    work.run();
    engine = nullptr;
  }
};

class WorkerEngine final : public AudioEngine, public AudioInputNode {
 public:
  WorkerEngine(PosixMainQueue& mainQueue, BackendSource backend)
      : mainQueue(mainQueue), worker(std::make_shared<Worker>()) {
    threaded = startDetachedThread([running = worker] { running->run(); });
    // Without a worker the engine is never made: its work must not run on
    // the main queue, which would then wait on the audio server.
    if (!threaded) return;
    send([backend = std::move(backend)](Worker& at) {
      const BackendFactories* factories = fetchFactories(backend);
      if (factories != nullptr) at.engine = factories->makeEngine();
    });
  }

  ~WorkerEngine() override { worker->work.quit(); }

  AudioInputNode& inputNode() override { return *this; }

  AudioFormat outputFormatForBus(int bus) override {
    return ask<AudioFormat>(
        [bus](AudioEngine& engine) { return engine.inputNode().outputFormatForBus(bus); });
  }

  void installTap(int bus, std::uint32_t bufferSize, AudioFormat format, TapBlock block) override {
    sendToEngine([=, block = std::move(block)](AudioEngine& engine) mutable {
      engine.inputNode().installTap(bus, bufferSize, format, std::move(block));
    });
  }

  void removeTap(int bus) override {
    sendToEngine([bus](AudioEngine& engine) { engine.inputNode().removeTap(bus); });
  }

  void prepare() override {
    sendToEngine([](AudioEngine& engine) { engine.prepare(); });
  }

  bool start() override {
    return ask<bool>([](AudioEngine& engine) { return engine.start(); });
  }

  // Returns at once: the recording ends as soon as the worker gets to it.
  void stop() override {
    sendToEngine([](AudioEngine& engine) { engine.stop(); });
  }

  void setCaptureEndedHandler(std::function<void()> handler) override {
    sendToEngine([handler = std::move(handler)](AudioEngine& engine) mutable {
      engine.setCaptureEndedHandler(std::move(handler));
    });
  }

  void measureInputLevel(std::shared_ptr<LevelMeter> meter) override {
    sendToEngine([meter = std::move(meter)](AudioEngine& engine) mutable {
      engine.measureInputLevel(std::move(meter));
    });
  }

  AudioEngineFault fault() override {
    return threaded ? worker->fault.load() : AudioEngineFault::kOutOfResources;
  }

 private:
  // Queues `work` after all earlier work; drops it without a worker.
  void send(std::function<void(Worker&)> work) {
    if (!threaded) return;
    worker->work.post([at = worker.get(), work = std::move(work)] { work(*at); });
  }

  void sendToEngine(std::function<void(AudioEngine&)> work) {
    send([work = std::move(work)](Worker& at) {
      if (at.engine != nullptr) work(*at.engine);
    });
  }

  // Runs `question` on the worker after all earlier work, serving the main
  // queue until the answer is there. Without an engine the answer is a
  // default one: no format, no start; without a worker it comes at once.
  template <typename T>
  T ask(std::function<T(AudioEngine&)> question) {
    if (!threaded) return T{};
    return mainQueue.runTasksUntilAnswered<T>([&](std::function<void(T)> reply) {
      send([question = std::move(question), reply = std::move(reply)](Worker& at) {
        T value{};
        if (at.engine != nullptr) {
          value = question(*at.engine);
          at.fault.store(at.engine->fault());
        }
        reply(value);
      });
    });
  }

  PosixMainQueue& mainQueue;
  const std::shared_ptr<Worker> worker;
  bool threaded = false;
};

}  // namespace

std::unique_ptr<AudioEngine> LinuxAudio::makeEngine() {
  return std::make_unique<WorkerEngine>(mainQueue, backend);
}

}  // namespace orlimbo
