#include "midi_hub.hpp"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <glib-unix.h>
#include <glib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "midi_message.hpp"

namespace lumora {
namespace {

constexpr const char* kClientName = "Lumora";
constexpr auto kPollEvery = std::chrono::seconds(1);

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// The back ends' own complaints (no sequencer device, no JACK server) would otherwise go to
// standard error at every look for them; their absence is an answer, not an error.
void quietJack(const char*) {}
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

void quietOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
        snd_lib_error_set_handler(quietAlsa);
    });
}

// What an RtMidi object reports through its error callback: the last failure, for the caller.
struct Failure {
    bool failed = false;
    std::string text;
};

void onRtError(RtMidiError::Type, const std::string& text, void* data) {
    auto* f = static_cast<Failure*>(data);
    f->failed = true;
    f->text = text;
}

// Runs fn on the main thread unless the hub has gone by then.
void onMain(std::shared_ptr<std::atomic<bool>> alive, std::function<void()> fn) {
    struct Call {
        std::shared_ptr<std::atomic<bool>> alive;
        std::function<void()> fn;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            if (call->alive->load()) call->fn();
            return G_SOURCE_REMOVE;
        },
        new Call{std::move(alive), std::move(fn)},
        [](gpointer data) { delete static_cast<Call*>(data); });
}

}  // namespace

class MidiWorker;

struct MidiHub::Core {
    Events events;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    // Tasks for the worker.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(MidiWorker&)>> tasks;
    bool stop = false;
    bool watching = false;  // once open, the ports are listed again each second
    std::thread thread;

    // Messages on their way to the main thread, in arrival order. The back ends' threads (JACK's
    // realtime one among them) only copy into room kept in advance and poke an eventfd: no
    // allocation and no GLib call there.
    struct Arrival {
        char port[24];
        std::uint8_t size;
        std::uint8_t bytes[3];
        double time;
    };
    static constexpr std::size_t kInboxRoom = 4096;
    std::mutex inboxMutex;
    std::vector<Arrival> inbox, spare;
    bool poked = false;
    int wakeFd = -1;
    guint wakeWatch = 0;

    void startInbox() {
        inbox.reserve(kInboxRoom);
        spare.reserve(kInboxRoom);
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) return;
        wakeWatch = g_unix_fd_add(
            wakeFd, G_IO_IN,
            [](gint fd, GIOCondition, gpointer self) -> gboolean {
                std::uint64_t count;
                while (read(fd, &count, sizeof count) > 0) {
                }
                static_cast<Core*>(self)->drain();
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    void stopInbox() {
        if (wakeWatch) g_source_remove(wakeWatch);
        if (wakeFd >= 0) close(wakeFd);
        wakeWatch = 0;
        wakeFd = -1;
    }

    // On a back end's thread.
    void deliver(const char* port, const std::uint8_t* bytes, std::size_t size, double time) {
        bool poke = false;
        {
            std::lock_guard<std::mutex> lock(inboxMutex);
            // Full only while the main thread has stalled for thousands of messages; the
            // newest go, as a controller's next move repeats them.
            if (inbox.size() >= kInboxRoom) return;
            Arrival a{};
            std::strncpy(a.port, port, sizeof a.port - 1);
            a.size = static_cast<std::uint8_t>(size);
            std::memcpy(a.bytes, bytes, size);
            a.time = time;
            inbox.push_back(a);
            poke = !poked;
            poked = true;
        }
        if (poke && wakeFd >= 0) {
            const std::uint64_t one = 1;
            (void)!write(wakeFd, &one, sizeof one);
        }
    }

    // On the main thread.
    void drain() {
        {
            std::lock_guard<std::mutex> lock(inboxMutex);
            inbox.swap(spare);
            poked = false;
        }
        std::vector<MidiInMessage> batch;
        batch.reserve(spare.size());
        for (const auto& a : spare) {
            batch.push_back({a.port, std::vector<std::uint8_t>(a.bytes, a.bytes + a.size), a.time});
        }
        spare.clear();
        if (!batch.empty() && events.messages) events.messages(std::move(batch));
    }

    void post(std::function<void(MidiWorker&)> task) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }
};

namespace {

// One input port held open: its messages go to the hub under the port's id.
struct OpenInput {
    struct Tag {
        MidiHub::Core* core;
        std::string id;
    };
    std::unique_ptr<Tag> tag;
    Failure failure;
    std::unique_ptr<RtMidiIn> in;
};

struct OpenOutput {
    Failure failure;
    std::unique_ptr<RtMidiOut> out;
};

void onRtMessage(double, std::vector<unsigned char>* message, void* data) {
    if (!message) return;
    const double time = nowMs();
    auto* tag = static_cast<OpenInput::Tag*>(data);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message->data());
    // RtMidi already drops system-exclusive, clock and sensing; anything else odd stops here.
    if (!midiMessagePasses(bytes, message->size())) return;
    tag->core->deliver(tag->id.c_str(), bytes, message->size(), time);
}

}  // namespace

namespace {

enum class Side { In, Out };

// Where a listed port lives: which back end, and its full name there.
struct Source {
    RtMidi::Api api;
    std::string full;
};

}  // namespace

// Everything the worker thread owns. Only the worker touches it.
class MidiWorker {
  public:
    explicit MidiWorker(MidiHub::Core& core) : core_(core) {}
    ~MidiWorker() { closeAll(); }

    bool running() const { return alsaIn_ || jack_; }

    // Starts what is not running yet; true when any back end runs.
    bool start() {
        quietOnce();
        startAlsa();
        startJack();
        return running();
    }

    // Lists the ports, opens the new ones and closes the gone; true when the list changed.
    bool poll() {
        if (jack_ && jackGone_.load()) stopJack();
        start();
        std::vector<FoundPort> ins, outs;
        listAlsa(ins, outs);
        listJack(ins, outs);
        const bool a = apply(Side::In, updatePorts(inputs_, ins, "in", nextId_));
        const bool b = apply(Side::Out, updatePorts(outputs_, outs, "out", nextId_));
        return a || b;
    }

    MidiPortList ports() const { return {inputs_, outputs_}; }

    std::string send(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        for (const auto& p : outputs_) {
            if (p.name != name) continue;
            const auto it = openOutputs_.find(p.key);
            if (it == openOutputs_.end()) break;
            OpenOutput& o = *it->second;
            o.failure = {};
            std::vector<unsigned char> message(bytes.begin(), bytes.end());
            try {
                o.out->sendMessage(&message);
            } catch (const RtMidiError& e) {
                return std::string("The MIDI message was not sent: ") + e.what();
            }
            if (o.failure.failed) return "The MIDI message was not sent: " + o.failure.text;
            return {};
        }
        return "No MIDI output port is named " + name + ".";
    }

  private:
    void startAlsa() {
        if (alsaIn_) return;
        // Asked first without RtMidi, which writes its own failure to standard error.
        snd_seq_t* seq = nullptr;
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return;
        snd_seq_close(seq);
        try {
            auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kClientName);
            auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
            in->setErrorCallback(onRtError, &alsaFailure_);
            out->setErrorCallback(onRtError, &alsaFailure_);
            alsaIn_ = std::move(in);
            alsaOut_ = std::move(out);
        } catch (const RtMidiError&) {
            // no sequencer here (no /dev/snd/seq): the ALSA side has no ports
        }
    }

    void startJack() {
        if (jack_) return;
        jack_status_t status{};
        // JackNoStartServer: a MIDI panel never starts an audio server of its own.
        jack_ = jack_client_open(kClientName, JackNoStartServer, &status);
        if (!jack_) return;
        jackGone_ = false;
        jack_on_shutdown(
            jack_, [](void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true); },
            &jackGone_);
    }

    void stopJack() {
        for (auto it = openInputs_.begin(); it != openInputs_.end();) {
            it = sources(it->first).api == RtMidi::UNIX_JACK ? openInputs_.erase(it) : ++it;
        }
        for (auto it = openOutputs_.begin(); it != openOutputs_.end();) {
            it = sources(it->first).api == RtMidi::UNIX_JACK ? openOutputs_.erase(it) : ++it;
        }
        jack_client_close(jack_);
        jack_ = nullptr;
    }

    Source sources(const std::string& key) const {
        const auto it = keyed_.find(key);
        return it == keyed_.end() ? Source{RtMidi::UNSPECIFIED, {}} : it->second;
    }

    void found(std::vector<FoundPort>& into, RtMidi::Api api, const std::string& full,
               std::string device) {
        if (full.empty() || ownClient(device, kClientName)) return;
        const std::string key =
            std::string(api == RtMidi::UNIX_JACK ? "jack" : "alsa") + "\n" + full;
        keyed_[key] = Source{api, full};
        into.push_back({key, std::move(device)});
    }

    void listAlsa(std::vector<FoundPort>& ins, std::vector<FoundPort>& outs) {
        if (!alsaIn_) return;
        const auto each = [&](RtMidi& rt, std::vector<FoundPort>& into) {
            const unsigned n = rt.getPortCount();
            for (unsigned i = 0; i < n; ++i) {
                const std::string full = rt.getPortName(i);
                std::string device = alsaDevice(full);
                // The sequencer's own loopback is no controller.
                if (device == "Midi Through") continue;
                found(into, RtMidi::LINUX_ALSA, full, std::move(device));
            }
        };
        each(*alsaIn_, ins);
        each(*alsaOut_, outs);
    }

    void listJack(std::vector<FoundPort>& ins, std::vector<FoundPort>& outs) {
        if (!jack_) return;
        const auto each = [&](unsigned long flags, std::vector<FoundPort>& into) {
            const char** names = jack_get_ports(jack_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
            if (!names) return;
            for (const char** n = names; *n; ++n) {
                std::string device = jackDevice(*n);
                jack_port_t* port = jack_port_by_name(jack_, *n);
                const bool physical = port && (jack_port_flags(port) & JackPortIsPhysical);
                // Hardware ports and the ALSA bridge show in JACK what the sequencer lists
                // already: with both back ends running, each controller is listed once.
                if (alsaIn_ && (physical || device == "a2j")) continue;
                found(into, RtMidi::UNIX_JACK, *n, std::move(device));
            }
            jack_free(names);
        };
        // A controller's capture port is a JACK output; the page's inputs read from it.
        each(JackPortIsOutput, ins);
        each(JackPortIsInput, outs);
    }

    // Finds the port's index in a fresh RtMidi object of its back end.
    template <class Rt>
    static bool openByName(Rt& rt, const std::string& full, const char* ownPort) {
        const unsigned n = rt.getPortCount();
        for (unsigned i = 0; i < n; ++i) {
            if (rt.getPortName(i) == full) {
                rt.openPort(i, ownPort);
                return rt.isPortOpen();
            }
        }
        return false;
    }

    bool openInput(const MidiPort& p) {
        const Source s = sources(p.key);
        auto o = std::make_unique<OpenInput>();
        o->tag = std::make_unique<OpenInput::Tag>(OpenInput::Tag{&core_, p.id});
        try {
            o->in = std::make_unique<RtMidiIn>(s.api, kClientName);
            o->in->setErrorCallback(onRtError, &o->failure);
            o->in->ignoreTypes(true, true, true);
            o->in->setCallback(onRtMessage, o->tag.get());
            if (!openByName(*o->in, s.full, "in")) return false;
        } catch (const RtMidiError&) {
            return false;
        }
        openInputs_[p.key] = std::move(o);
        return true;
    }

    bool openOutput(const MidiPort& p) {
        const Source s = sources(p.key);
        auto o = std::make_unique<OpenOutput>();
        try {
            o->out = std::make_unique<RtMidiOut>(s.api, kClientName);
            o->out->setErrorCallback(onRtError, &o->failure);
            if (!openByName(*o->out, s.full, "out")) return false;
        } catch (const RtMidiError&) {
            return false;
        }
        openOutputs_[p.key] = std::move(o);
        return true;
    }

    // A port that would not open is left out, and tried again as new at the next look.
    bool apply(Side side, PortChange change) {
        auto& list = side == Side::In ? inputs_ : outputs_;
        for (const auto& p : change.removed) {
            if (side == Side::In) {
                openInputs_.erase(p.key);
            } else {
                openOutputs_.erase(p.key);
            }
            keyed_.erase(p.key);
        }
        std::vector<MidiPort> kept;
        bool added = false;
        for (auto& p : change.ports) {
            const bool isNew = std::any_of(change.added.begin(), change.added.end(),
                                           [&](const MidiPort& a) { return a.key == p.key; });
            if (isNew && !(side == Side::In ? openInput(p) : openOutput(p))) continue;
            added = added || isNew;
            kept.push_back(std::move(p));
        }
        list = std::move(kept);
        return added || !change.removed.empty();
    }

    void closeAll() {
        openInputs_.clear();
        openOutputs_.clear();
        alsaIn_.reset();
        alsaOut_.reset();
        if (jack_) jack_client_close(jack_);
        jack_ = nullptr;
    }

    MidiHub::Core& core_;
    Failure alsaFailure_;
    std::unique_ptr<RtMidiIn> alsaIn_;
    std::unique_ptr<RtMidiOut> alsaOut_;
    jack_client_t* jack_ = nullptr;
    std::atomic<bool> jackGone_{false};
    std::vector<MidiPort> inputs_, outputs_;
    std::uint64_t nextId_ = 1;
    std::map<std::string, Source> keyed_;  // where each listed port lives
    std::map<std::string, std::unique_ptr<OpenInput>> openInputs_;
    std::map<std::string, std::unique_ptr<OpenOutput>> openOutputs_;
};

namespace {

void runWorker(const std::shared_ptr<MidiHub::Core>& core) {
    MidiWorker worker(*core);
    auto next = std::chrono::steady_clock::now() + kPollEvery;
    std::unique_lock<std::mutex> lock(core->mutex);
    while (!core->stop) {
        if (core->tasks.empty()) {
            if (core->watching) {
                core->wake.wait_until(lock, next);
            } else {
                core->wake.wait(lock);
            }
        }
        while (!core->tasks.empty() && !core->stop) {
            auto task = std::move(core->tasks.front());
            core->tasks.pop_front();
            lock.unlock();
            task(worker);
            lock.lock();
        }
        if (core->stop || !core->watching) continue;
        if (std::chrono::steady_clock::now() < next) continue;
        lock.unlock();
        if (worker.poll()) {
            onMain(core->alive, [c = core.get(), ports = worker.ports()] {
                if (c->events.ports) c->events.ports(ports);
            });
        }
        lock.lock();
        next = std::chrono::steady_clock::now() + kPollEvery;
    }
}

}  // namespace

MidiHub::MidiHub(Events events) : core_(std::make_shared<Core>()) {
    core_->events = std::move(events);
    core_->startInbox();
    core_->thread = std::thread([core = core_] { runWorker(core); });
}

MidiHub::~MidiHub() {
    core_->alive->store(false);
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->stop = true;
    }
    core_->wake.notify_one();
    // The worker closes every port and client before the program goes on to exit.
    if (core_->thread.joinable()) core_->thread.join();
    core_->stopInbox();
}

void MidiHub::open(std::function<void(std::optional<MidiPortList>)> done) {
    Core* core = core_.get();
    core_->post([core, done = std::move(done)](MidiWorker& w) {
        std::optional<MidiPortList> ports;
        if (w.start()) {
            w.poll();
            ports = w.ports();
            std::lock_guard<std::mutex> lock(core->mutex);
            core->watching = true;
        }
        onMain(core->alive, [done, ports] { done(ports); });
    });
}

void MidiHub::send(std::string port, std::vector<std::uint8_t> bytes,
                   std::function<void(std::string)> done) {
    Core* core = core_.get();
    core_->post([core, port = std::move(port), bytes = std::move(bytes),
                 done = std::move(done)](MidiWorker& w) {
        std::string error = w.send(port, bytes);
        onMain(core->alive, [done, error] { done(error); });
    });
}

}  // namespace lumora
