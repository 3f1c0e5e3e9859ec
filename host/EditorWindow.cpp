#include "host/EditorWindow.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "host/HostCommand.hpp"
#include "host/WindowBackend.hpp"
#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSWindow.hpp"

namespace {

// The application ends with its last window.
class EditorApplicationDelegate : public NSApplicationDelegate {
  public:
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication*) override { return true; }
};

// A parameter change as the log shows it.
std::string logLine(const std::string& identifier, AUValue value) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << identifier << " " << std::setprecision(6) << value << "\n";
    return s.str();
}

// Moves a parameter up and down its range, one step every 33 ms (a full
// sweep up and back in four seconds), until stopped.
class Automation {
  public:
    Automation(std::shared_ptr<AUParameter> parameter, AUParameterObserverToken originator)
        : thread_([this, parameter, originator] {
              const auto start = std::chrono::steady_clock::now();
              auto next = start;
              while (!stop_.load()) {
                  const double t =
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                          .count();
                  const double phase = std::fmod(t / 4.0, 1.0);
                  const double shape = phase < 0.5 ? 2 * phase : 2 - 2 * phase;
                  const AUValue value =
                      parameter->minValue() +
                      static_cast<AUValue>(shape) * (parameter->maxValue() - parameter->minValue());
                  parameter->setValue(value, originator);
                  next += std::chrono::milliseconds(33);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Automation() {
        stop_.store(true);
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The backend's handler of a lost display, for the life of the window.
struct DisplayLostGuard {
    explicit DisplayLostGuard(std::function<int(const std::string&)> handler) {
        setWindowBackendDisplayLostHandler(std::move(handler));
    }
    ~DisplayLostGuard() { setWindowBackendDisplayLostHandler(nullptr); }
    DisplayLostGuard(const DisplayLostGuard&) = delete;
    DisplayLostGuard& operator=(const DisplayLostGuard&) = delete;
};

} // namespace

void commandEdit(HostSession& session) {
    const Options& o = session.options;
    if (!o.positional.empty())
        throw HostError("edit takes no file names", 2);

    auto unit = session.createUnit();
    applySettings(*unit, o);
    auto controller = std::dynamic_pointer_cast<AUViewController>(session.plugIn().principalObject);
    if (!controller)
        throw HostError("the plug-in has no editor");
    std::shared_ptr<AUParameter> automated;
    if (o.automate)
        automated = findParameter(*unit, *o.automate);

    if (o.stateOut)
        checkStateDestination(*o.stateOut);

    std::shared_ptr<NSError> error;
    if (!installWindowBackend(&error))
        throw HostError("cannot open the editor: " + error->localizedDescription());

    // What the host hears: every change that is not its own.
    auto tree = unit->parameterTree();
    AUParameterObserverToken hostToken = nullptr;
    auto outMutex = std::make_shared<std::mutex>();
    if (tree) {
        std::ostream* out = &session.env.out;
        std::weak_ptr<AUParameterTree> weakTree = tree;
        const bool log = o.log;
        hostToken = tree->tokenByAddingParameterObserver(
            [out, weakTree, log, outMutex](AUParameterAddress address, AUValue value) {
                auto t = weakTree.lock();
                auto p = t ? t->parameterWithAddress(address) : nullptr;
                if (!log || !p)
                    return;
                std::lock_guard lock(*outMutex);
                *out << logLine(p->identifier(), value) << std::flush;
            });
    }

    // The settings live here, not on the display: a lost display still
    // saves the state that -S names.
    const DisplayLostGuard displayLost([&](const std::string& display) {
        std::string saved;
        if (o.stateOut) {
            try {
                saveState(*unit, *o.stateOut);
                saved = "; the state was saved to '" + *o.stateOut + "'";
            } catch (const std::exception& e) {
                saved = std::string("; ") + e.what();
            }
        }
        session.env.err << "auhost: " << oneLine("lost the display " + display + saved) << "\n"
                        << std::flush;
        return 1;
    });
    auto view = controller->view();
    CGSize size = controller->preferredContentSize();
    if (!(size.width > 0 && size.height > 0))
        size = view ? view->frame().size : CGSizeMake(560, 320);
    auto window =
        NSWindow::create(CGRectMake(0, 0, size.width, size.height),
                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                             NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable);
    const std::string& name = session.plugIn().componentName;
    const auto colon = name.find(": ");
    window->setTitle(colon == std::string::npos ? (name.empty() ? "Editor" : name)
                                                : name.substr(colon + 2));
    window->setContentViewController(controller);
    window->center();

    auto delegate = std::make_shared<EditorApplicationDelegate>();
    auto app = NSApp();
    app->setDelegate(delegate);
    window->makeKeyAndOrderFront(nullptr);
    {
        std::optional<Automation> automation;
        if (automated)
            automation.emplace(automated, hostToken);
        app->run();
    }
    if (tree && hostToken)
        tree->removeParameterObserver(hostToken);
    if (o.stateOut)
        saveState(*unit, *o.stateOut);
}
