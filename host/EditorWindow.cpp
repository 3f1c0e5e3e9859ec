#include "host/EditorWindow.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "host/CrashReport.hpp"
#include "host/HostCommand.hpp"
#include "host/OutputFile.hpp"
#include "host/WindowBackend.hpp"
#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace {

// The application ends with its last window.
class EditorApplicationDelegate : public NSApplicationDelegate {
  public:
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication*) override { return true; }
};

} // namespace

std::string parameterLogLine(const AUParameter& parameter, AUValue value) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << parameter.identifier() << " ";
    // As -p takes it: a switch is On or Off, whatever strings the plug-in
    // gives its values.
    if (parameter.unit() == kAudioUnitParameterUnit_Boolean)
        s << (value > 0.5f ? "On" : "Off");
    else
        s << std::setprecision(6) << value;
    s << "\n";
    return s.str();
}

namespace {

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

// The backend's handlers of a lost display and of a window destroyed by
// another program, for the life of the window.
struct BackendHandlers {
    BackendHandlers(std::function<int(const std::string&)> displayLost,
                    std::function<void()> windowDestroyed) {
        setWindowBackendDisplayLostHandler(std::move(displayLost));
        setWindowBackendWindowDestroyedHandler(std::move(windowDestroyed));
    }
    ~BackendHandlers() {
        setWindowBackendDisplayLostHandler(nullptr);
        setWindowBackendWindowDestroyedHandler(nullptr);
    }
    BackendHandlers(const BackendHandlers&) = delete;
    BackendHandlers& operator=(const BackendHandlers&) = delete;
};

// ---- interrupts while the window is open ----------------------------------
//
// The signal handler marks the interrupt and wakes a thread of ours through
// a pipe (all it may do there); the thread stops the main loop from the main
// queue, and the command then ends as when the window closes.

std::atomic<bool> takingInterrupts{false};
std::atomic<bool> interruptTaken{false};
int wakePipe[2] = {-1, -1}; // made once, kept for the life of the process
constexpr char kInterrupt = 'i', kDone = 'd';

class InterruptWatch {
  public:
    InterruptWatch() {
        interruptTaken.store(false);
        if (wakePipe[0] < 0) {
            if (::pipe2(wakePipe, O_CLOEXEC) != 0) {
                // Then an interrupt ends the program at once.
                wakePipe[0] = wakePipe[1] = -1;
                return;
            }
            // The handler never waits.
            ::fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
        }
        thread_ = std::thread([] {
            for (;;) {
                char byte = 0;
                const ssize_t n = ::read(wakePipe[0], &byte, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n != 1 || byte == kDone)
                    return;
                if (interruptTaken.load())
                    dispatch_async(dispatch_get_main_queue(), [] { NSApp()->stop(nullptr); });
            }
        });
        takingInterrupts.store(true);
    }
    ~InterruptWatch() {
        takingInterrupts.store(false);
        if (thread_.joinable()) {
            while (::write(wakePipe[1], &kDone, 1) < 0 && errno == EINTR) {
            }
            thread_.join();
        }
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() const { return interruptTaken.load(); }

  private:
    std::thread thread_;
};

// What a second interrupt, which ends the process at once, says of the state
// that -S names: it is not saved. Empty while no edit saves a state.
std::atomic<const char*> stateNotSavedNote{""};

class StateNotSavedNote {
  public:
    explicit StateNotSavedNote(const Options& o)
        : text_(o.stateOut ? oneLine("; the state was not saved to '" + *o.stateOut + "'") : "") {
        stateNotSavedNote.store(text_.c_str());
    }
    ~StateNotSavedNote() { stateNotSavedNote.store(""); }
    StateNotSavedNote(const StateNotSavedNote&) = delete;
    StateNotSavedNote& operator=(const StateNotSavedNote&) = delete;

    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// The end of the closing line of a session ended from outside the window,
// once the state that -S names is saved.
std::string savedTo(const Options& o) {
    return o.stateOut ? "; the state was saved to '" + *o.stateOut + "'" : "";
}

// Saves the state that -S names, if any. Returns the end of the closing line
// of a session ended from outside the window, which says what became of the
// state; throws the failure when `rethrow`. An interrupt that cuts the save
// short (a FIFO waiting for its reader, say) ends the command however the
// session ended: it throws HostError "interrupted; the state was not saved to
// 'FILE'" (status 130).
std::string saveStateAtTheEnd(AUAudioUnit& unit, const Options& o,
                              const StateNotSavedNote& notSaved, bool rethrow) {
    const bool interruptedBefore = interruptTaken.load();
    try {
        if (o.stateOut)
            saveState(unit, *o.stateOut);
    } catch (const std::exception& e) {
        if (interruptTaken.load() && !interruptedBefore)
            throw HostError("interrupted" + notSaved.text(), 130);
        if (rethrow)
            throw;
        return std::string("; ") + e.what();
    }
    return savedTo(o);
}

} // namespace

const char* interruptedCommandNote() noexcept {
    return stateNotSavedNote.load();
}

bool passInterruptToCommand() noexcept {
    if (!takingInterrupts.load() || interruptTaken.exchange(true))
        return false;
    const int saved = errno;
    (void)!::write(wakePipe[1], &kInterrupt, 1);
    errno = saved;
    return true;
}

void commandEdit(HostSession& session) {
    const Options& o = session.options;
    if (!o.positional.empty())
        throw HostError("edit takes no file names", 2);
    // The log is written to the standard output: a state saved there would
    // be mixed into it, and neither could be read.
    if (o.log && o.stateOut &&
        sameFile(*o.stateOut == "-" ? "/dev/stdout" : *o.stateOut, "/dev/stdout")) {
        throw HostError("the log (--log) on the standard output and the state to save (-S) '" +
                            *o.stateOut + "' are the same file",
                        2);
    }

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
    const StateNotSavedNote notSaved(o);

    std::optional<HostPhaseScope> opening(std::in_place, HostPhase::OpeningEditor, PhaseCode::Host);
    std::shared_ptr<NSError> error;
    if (!installWindowBackend(&error))
        throw HostError("cannot open the editor: " + error->localizedDescription());

    // What the host hears: every change that is not its own. A log whose
    // reader has gone (a closed pipe) ends the session as a closed terminal
    // does.
    auto tree = unit->parameterTree();
    AUParameterObserverToken hostToken = nullptr;
    auto outMutex = std::make_shared<std::mutex>();
    if (tree) {
        std::ostream* out = &session.env.out;
        std::weak_ptr<AUParameterTree> weakTree = tree;
        const bool log = o.log;
        auto logClosed = std::make_shared<bool>(false);
        hostToken = tree->tokenByAddingParameterObserver(
            [out, weakTree, log, outMutex, logClosed](AUParameterAddress address, AUValue value) {
                auto t = weakTree.lock();
                auto p = t ? t->parameterWithAddress(address) : nullptr;
                if (!log || !p)
                    return;
                std::lock_guard lock(*outMutex);
                if (*logClosed)
                    return;
                errno = 0;
                *out << parameterLogLine(*p, value) << std::flush;
                if (!*out && errno == EPIPE) {
                    *logClosed = true;
                    passInterruptToCommand();
                }
            });
    }

    // The settings live here, not on the display: a lost display, a window
    // destroyed by another program and an interrupt still save the state
    // that -S names.
    bool windowDestroyed = false;
    const BackendHandlers handlers(
        [&](const std::string& display) {
            std::string line;
            int status = 1;
            try {
                line = "lost the display " + display + saveStateAtTheEnd(*unit, o, notSaved, false);
            } catch (const HostError& e) {
                line = e.what();
                status = e.status;
            }
            session.env.err << "auhost: " << oneLine(line) << "\n" << std::flush;
            return status;
        },
        [&] { windowDestroyed = true; });
    const InterruptWatch interrupts;
    std::shared_ptr<NSView> view;
    CGSize size;
    {
        const HostPhaseScope making(HostPhase::OpeningEditor, PhaseCode::PlugIn);
        view = controller->view();
        size = controller->preferredContentSize();
        if (!(size.width > 0 && size.height > 0))
            size = view ? view->frame().size : CGSizeMake(560, 320);
    }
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
    opening.reset();
    {
        // The plug-in's code runs all through the session: its views draw
        // and take events, its observers hear each change, also those of
        // --automate on a thread of the host's.
        const HostPhaseScope editing(HostPhase::Editing, PhaseCode::PlugIn);
        std::optional<Automation> automation;
        if (automated)
            automation.emplace(automated, hostToken);
        app->run();
    }
    if (tree && hostToken)
        tree->removeParameterObserver(hostToken);
    // However the session ended, the state is saved; one ended from outside
    // the window (or interrupted while the state was saved) says how in one
    // line.
    const bool fromOutside = interrupts.interrupted() || windowDestroyed;
    const std::string saved = saveStateAtTheEnd(*unit, o, notSaved, !fromOutside);
    if (interrupts.interrupted())
        throw HostError("interrupted" + saved, 130);
    if (windowDestroyed)
        throw HostError("the window was destroyed by another program" + saved);
}
