/*
 * Puts MIDI input and output components on a port interface whose ports are either RtMidi's or
 * scripted test devices. A global generation counter changes whenever a TestDevices set is created
 * or destroyed. A component rebuilds its port on next use while closed. Incoming bytes arrive on
 * the driver's thread, are checked against the short-message size of their status byte, and are
 * queued under a mutex. Each queued message posts one Qt event, and the GUI thread turns it into a
 * notification for the message window or the OnMidiInput callback. Output builds a short message
 * of the right length and sends it through the open port.
 */
#include "vn_midi_io.h"

#include "vn_guard.h"
#include "vn_utils.h"

#include <QCoreApplication>

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <exception>
#include <map>
#include <utility>

namespace vn_midi_io {

namespace {

// Bumped by TestDevices construction and destruction; components compare it with the value saved
// when their port was made.
std::atomic<std::uint64_t> generation{0};

// ---- RtMidi ----

// RtMidi throws from its constructors when the sequencer cannot be reached
// (no /dev/snd/seq): such a port lists no device and refuses to open.
class RtInputPort final : public InputPort {
public:
    // A failed construction leaves in_ null and keeps the error text for the open message.
    RtInputPort() {
        try {
            in_ = std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, "Vantle");
        } catch (const RtMidiError& error) {
            unavailable_ = error.getMessage();
        }
    }
    ~RtInputPort() override { close(); }

    // Reports 0 both when the backend never came up and when the count query throws, so listing
    // never raises.
    std::uint32_t count() override {
        if (!in_)
            return 0;
        try {
            return in_->getPortCount();
        } catch (const RtMidiError&) {
            return 0;
        }
    }
    std::string name(std::uint32_t index) override {
        if (!in_ || index >= count())
            throw EMidiError("MIDI input device #" + std::to_string(index) + " does not exist");
        try {
            return in_->getPortName(index);
        } catch (const RtMidiError& error) {
            throw EMidiError(error.getMessage());
        }
    }
    void open(std::uint32_t index, InputHandler handler) override {
        if (!in_)
            throw EMidiError("MIDI input not available: " + unavailable_);
        // Closes any earlier device first, so one component never holds two ports.
        close();
        handler_ = std::move(handler);
        try {
            // RtMidi's three ignore flags: system exclusive, timing and active sensing messages
            // are not delivered.
            in_->ignoreTypes(true, true, true);
            // The handler is stored before the callback is registered, so the first message
            // already finds it.
            in_->setCallback(&RtInputPort::callback, this);
            in_->openPort(index, "Vantle MIDI In");
        } catch (const RtMidiError& error) {
            // After a failed open, the callback and handler are cleared so nothing refers to a
            // half-opened port.
            in_->cancelCallback();
            handler_ = nullptr;
            throw EMidiError(error.getMessage());
        }
    }
    void close() override {
        if (!in_)
            return;
        try {
            // Closing stops the sequencer thread that calls the handler.
            in_->closePort();
            // cancelCallback is only called when open has set a handler.
            if (handler_)
                in_->cancelCallback();
        } catch (const RtMidiError&) {
        }
        handler_ = nullptr;
    }

private:
    // Static trampoline: RtMidi passes back the `this` given to setCallback as user. A null
    // message or no handler is ignored.
    static void callback(double, std::vector<unsigned char>* message, void* user) {
        auto* self = static_cast<RtInputPort*>(user);
        if (!message || !self->handler_)
            return;
        try {
            self->handler_(message->data(), message->size());
        } catch (...) {
            // Nothing may leave the driver's thread.
        }
    }

    std::unique_ptr<RtMidiIn> in_;
    std::string unavailable_;
    InputHandler handler_;
};

class RtOutputPort final : public OutputPort {
public:
    RtOutputPort() {
        try {
            out_ = std::make_unique<RtMidiOut>(RtMidi::UNSPECIFIED, "Vantle");
        } catch (const RtMidiError& error) {
            unavailable_ = error.getMessage();
        }
    }
    ~RtOutputPort() override { close(); }

    std::uint32_t count() override {
        if (!out_)
            return 0;
        try {
            return out_->getPortCount();
        } catch (const RtMidiError&) {
            return 0;
        }
    }
    std::string name(std::uint32_t index) override {
        if (!out_ || index >= count())
            throw EMidiError("MIDI output device #" + std::to_string(index) + " does not exist");
        try {
            return out_->getPortName(index);
        } catch (const RtMidiError& error) {
            throw EMidiError(error.getMessage());
        }
    }
    void open(std::uint32_t index) override {
        if (!out_)
            throw EMidiError("MIDI output not available: " + unavailable_);
        close();
        try {
            out_->openPort(index, "Vantle MIDI Out");
        } catch (const RtMidiError& error) {
            throw EMidiError(error.getMessage());
        }
    }
    void close() override {
        if (!out_)
            return;
        try {
            out_->closePort();
        } catch (const RtMidiError&) {
        }
    }
    void send(const std::vector<std::uint8_t>& bytes) override {
        if (!out_)
            throw EMidiError("MIDI output not available: " + unavailable_);
        try {
            out_->sendMessage(bytes.data(), bytes.size());
        } catch (const RtMidiError& error) {
            throw EMidiError(error.getMessage());
        }
    }

private:
    std::unique_ptr<RtMidiOut> out_;
    std::string unavailable_;
};

// Bytes a short message takes, by its status byte; 0 for what is none.
std::size_t shortMessageSize(std::uint8_t status) {
    // Below 0x80 is a data byte, so it cannot start a message.
    if (status < 0x80)
        return 0;
    // Channel messages: 0xC_ and 0xD_ take one data byte (0xC5 gives 2), all others two (0x92
    // gives 3).
    if (status < 0xF0)
        return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
    // System messages by exact status: 0xF1 and 0xF3 take one data byte, 0xF2 two, and the rest
    // (0xF6, 0xF8 to 0xFF, and also 0xF4, 0xF5, 0xF9 and 0xFD) stand alone as 1 byte.
    switch (status) {
    case 0xF0: // system exclusive
    case 0xF7:
        return 0;
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        return 1;
    }
}

} // namespace

// ---- Scripted devices ----

struct TestDevices::State {
    // Mutable so the const accessors below can lock it. It guards every field.
    mutable std::mutex mutex;
    std::vector<std::string> inputs, outputs;
    // Maps each open input device to the handler given at open; a key present means the device is
    // in use.
    std::map<std::uint32_t, InputHandler> openInputs;
    std::map<std::uint32_t, bool> openOutputs;
    // Every message sent, in order, per output device.
    std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> sent;
    bool failOpen = false;
    // Counted only on successful opens and on closes of an open port.
    int inputOpens = 0, inputCloses = 0, outputOpens = 0, outputCloses = 0;
};

namespace {

// Guards activeState, which ports read from any thread when they are created.
std::mutex activeMutex;
// The one scripted set that new ports use. A new TestDevices replaces any earlier one.
std::shared_ptr<TestDevices::State> activeState;

std::shared_ptr<TestDevices::State> currentTestState() {
    std::lock_guard lock(activeMutex);
    return activeState;
}

class TestInputPort final : public InputPort {
public:
    explicit TestInputPort(std::shared_ptr<TestDevices::State> state) : state_(std::move(state)) {}
    ~TestInputPort() override { close(); }

    std::uint32_t count() override {
        std::lock_guard lock(state_->mutex);
        return static_cast<std::uint32_t>(state_->inputs.size());
    }
    std::string name(std::uint32_t index) override {
        std::lock_guard lock(state_->mutex);
        if (index >= state_->inputs.size())
            throw EMidiError("MIDI input device #" + std::to_string(index) + " does not exist");
        return state_->inputs[index];
    }
    void open(std::uint32_t index, InputHandler handler) override {
        // Called before locking because close takes the same non-recursive mutex itself.
        close();
        std::lock_guard lock(state_->mutex);
        if (index >= state_->inputs.size() || state_->failOpen)
            throw EMidiError("MIDI input device #" + std::to_string(index) + " cannot be opened");
        // A second open of the same input fails; outputs have no such check.
        if (state_->openInputs.count(index))
            throw EMidiError("MIDI input device #" + std::to_string(index) + " is in use");
        state_->openInputs[index] = std::move(handler);
        ++state_->inputOpens;
        device_ = index;
    }
    void close() override {
        // Closing a port that never opened leaves the counters untouched.
        if (!device_)
            return;
        std::lock_guard lock(state_->mutex);
        state_->openInputs.erase(*device_);
        ++state_->inputCloses;
        device_.reset();
    }

private:
    // Shared ownership keeps the state alive if the port outlives its TestDevices.
    std::shared_ptr<TestDevices::State> state_;
    std::optional<std::uint32_t> device_;
};

class TestOutputPort final : public OutputPort {
public:
    explicit TestOutputPort(std::shared_ptr<TestDevices::State> state) : state_(std::move(state)) {}
    ~TestOutputPort() override { close(); }

    std::uint32_t count() override {
        std::lock_guard lock(state_->mutex);
        return static_cast<std::uint32_t>(state_->outputs.size());
    }
    std::string name(std::uint32_t index) override {
        std::lock_guard lock(state_->mutex);
        if (index >= state_->outputs.size())
            throw EMidiError("MIDI output device #" + std::to_string(index) + " does not exist");
        return state_->outputs[index];
    }
    void open(std::uint32_t index) override {
        close();
        std::lock_guard lock(state_->mutex);
        if (index >= state_->outputs.size() || state_->failOpen)
            throw EMidiError("MIDI output device #" + std::to_string(index) + " cannot be opened");
        state_->openOutputs[index] = true;
        ++state_->outputOpens;
        device_ = index;
    }
    void close() override {
        if (!device_)
            return;
        std::lock_guard lock(state_->mutex);
        state_->openOutputs.erase(*device_);
        ++state_->outputCloses;
        device_.reset();
    }
    void send(const std::vector<std::uint8_t>& bytes) override {
        std::lock_guard lock(state_->mutex);
        if (!device_)
            throw EMidiError("MIDI output device is not open");
        // Stored under the device given at open.
        state_->sent[*device_].push_back(bytes);
    }

private:
    std::shared_ptr<TestDevices::State> state_;
    std::optional<std::uint32_t> device_;
};

} // namespace

TestDevices::TestDevices(std::vector<std::string> inputs, std::vector<std::string> outputs)
    : state_(std::make_shared<State>()) {
    state_->inputs = std::move(inputs);
    state_->outputs = std::move(outputs);
    std::lock_guard lock(activeMutex);
    // Takes over from any earlier set, and the bump makes closed components rebuild their ports.
    activeState = state_;
    ++generation;
}

TestDevices::~TestDevices() {
    std::lock_guard lock(activeMutex);
    // Clears the active set only if it is still this one, so destroying an older set keeps a newer
    // one active.
    if (activeState == state_)
        activeState.reset();
    ++generation;
}

bool TestDevices::inject(std::uint32_t device, const std::vector<std::uint8_t>& bytes) {
    InputHandler handler;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->openInputs.find(device);
        if (it == state_->openInputs.end())
            return false;
        // Copied under the lock and called after it is released, so the handler may call back into
        // these devices without deadlocking.
        handler = it->second;
    }
    handler(bytes.data(), bytes.size());
    return true;
}

void TestDevices::failOpen(bool fail) {
    std::lock_guard lock(state_->mutex);
    state_->failOpen = fail;
}

bool TestDevices::inputOpen(std::uint32_t device) const {
    std::lock_guard lock(state_->mutex);
    return state_->openInputs.count(device) > 0;
}

bool TestDevices::outputOpen(std::uint32_t device) const {
    std::lock_guard lock(state_->mutex);
    return state_->openOutputs.count(device) > 0;
}

int TestDevices::inputOpens() const {
    std::lock_guard lock(state_->mutex);
    return state_->inputOpens;
}

int TestDevices::inputCloses() const {
    std::lock_guard lock(state_->mutex);
    return state_->inputCloses;
}

int TestDevices::outputOpens() const {
    std::lock_guard lock(state_->mutex);
    return state_->outputOpens;
}

int TestDevices::outputCloses() const {
    std::lock_guard lock(state_->mutex);
    return state_->outputCloses;
}

std::vector<std::vector<std::uint8_t>> TestDevices::sent(std::uint32_t device) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->sent.find(device);
    // A device that never received anything gives an empty list. The result is a copy.
    return it == state_->sent.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second;
}

std::uint64_t backendGeneration() {
    return generation.load();
}

std::unique_ptr<InputPort> newInputPort() {
    // The scripted devices win while a set exists; otherwise a new RtMidi port is made.
    if (auto state = currentTestState())
        return std::make_unique<TestInputPort>(std::move(state));
    return std::make_unique<RtInputPort>();
}

std::unique_ptr<OutputPort> newOutputPort() {
    if (auto state = currentTestState())
        return std::make_unique<TestOutputPort>(std::move(state));
    return std::make_unique<RtOutputPort>();
}

} // namespace vn_midi_io

// ---- TMidiInput ----

namespace {

// Posted by the driver's thread to the component, one per queued message.
const QEvent::Type MIDI_INPUT_ARRIVED = static_cast<QEvent::Type>(QEvent::User + 0x3C4);

// Rejects negative ids before the unsigned cast: DeviceID -1, or 2 with a count of 2, throws "…
// device #-1 does not exist" or "#2".
std::uint32_t checkedDevice(std::int32_t device, std::uint32_t count, const char* what) {
    if (device < 0 || static_cast<std::uint32_t>(device) >= count)
        throw vn_midi_io::EMidiError(std::string(what) + " device #" + std::to_string(device) +
                                     " does not exist");
    return static_cast<std::uint32_t>(device);
}

} // namespace

TMidiInput::TMidiInput(QObject* owner) : QObject(owner) {}

TMidiInput::~TMidiInput() {
    // The driver's thread stops calling received before the queue goes.
    if (port_)
        port_->close();
}

// Rebuilds the port when there is none, or when it is closed and the backend generation has moved.
// An open port is kept, so its device stays usable until closed.
vn_midi_io::InputPort& TMidiInput::port() {
    const std::uint64_t generation = vn_midi_io::backendGeneration();
    if (!port_ || (!open_ && portGeneration_ != generation)) {
        port_.reset();
        port_ = vn_midi_io::newInputPort();
        portGeneration_ = generation;
    }
    return *port_;
}

std::uint32_t TMidiInput::NumDevs() {
    return port().count();
}

std::string TMidiInput::ProductName() {
    auto& p = port();
    return p.name(checkedDevice(DeviceID, p.count(), "MIDI input"));
}

// open_ is set only after the port opens; on any throw the component stays closed. The lambda
// captures this, which the destructor's close makes sound.
void TMidiInput::Open() {
    Close();
    auto& p = port();
    const std::uint32_t device = checkedDevice(DeviceID, p.count(), "MIDI input");
    p.open(device, [this](const std::uint8_t* bytes, std::size_t size) { received(bytes, size); });
    open_ = true;
}

void TMidiInput::Start() {
    // Start needs an open device; Stop does not.
    if (!open_)
        throw vn_midi_io::EMidiError("MIDI input is not open");
    std::lock_guard lock(mutex_);
    started_ = true;
}

void TMidiInput::Stop() {
    std::lock_guard lock(mutex_);
    started_ = false;
}

void TMidiInput::Close() {
    // The port is closed first so the driver's thread stops calling received before the queue is
    // cleared.
    if (port_)
        port_->close();
    open_ = false;
    std::lock_guard lock(mutex_);
    started_ = false;
    queue_.clear();
}

bool TMidiInput::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::size_t TMidiInput::MessageCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::optional<TMyMidiEvent> TMidiInput::GetMidiEvent() {
    std::lock_guard lock(mutex_);
    if (queue_.empty())
        return std::nullopt;
    TMyMidiEvent event = queue_.front();
    queue_.pop_front();
    return event;
}

std::uint64_t TMidiInput::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// On the driver's thread: only the queue and a posted event.
void TMidiInput::received(const std::uint8_t* bytes, std::size_t size) {
    // An empty message is neither queued nor counted as dropped.
    if (size == 0)
        return;
    const std::size_t expected = vn_midi_io::shortMessageSize(bytes[0]);
    // For example {0x90, 0x3C, 0x64} expects 3 and is valid. {0xC0} alone expects 2 and fails, and
    // a data byte of 0x80 or more also fails. Bytes beyond the expected size are ignored.
    bool valid = expected != 0 && size >= expected;
    for (std::size_t i = 1; valid && i < expected; ++i)
        valid = bytes[i] < 0x80;
    {
        std::lock_guard lock(mutex_);
        // Messages arriving while stopped are discarded without counting, valid or not.
        if (!started_)
            return;
        if (!valid || queue_.size() >= vn_midi_io::QUEUE_CAPACITY) {
            ++dropped_;
            return;
        }
        TMyMidiEvent event;
        event.MidiMessage = bytes[0];
        event.Data1 = expected > 1 ? bytes[1] : 0;
        event.Data2 = expected > 2 ? bytes[2] : 0;
        queue_.push_back(event);
    }
    // Posted outside the lock, one per queued message; Qt takes ownership of the event and
    // delivers it on this object's thread.
    QCoreApplication::postEvent(this, new QEvent(MIDI_INPUT_ARRIVED));
}

bool TMidiInput::event(QEvent* e) {
    // Any other event type goes to QObject as usual.
    if (e->type() != MIDI_INPUT_ARRIVED)
        return QObject::event(e);
    vn_gui::guarded([this] {
        // The QPointer turns null when the window is destroyed, so the callback then takes over.
        // sendEvent delivers synchronously, so the stack event is enough.
        if (MessageWindow) {
            QEvent notify(vn_midi_io::MIDI_INPUT_NOTIFY);
            QCoreApplication::sendEvent(MessageWindow, &notify);
        } else if (OnMidiInput) {
            OnMidiInput(this);
        }
    });
    // The arrival event is always reported as handled, even when neither target is set.
    return true;
}

// ---- TMidiOutput ----

TMidiOutput::TMidiOutput(QObject* owner) : QObject(owner) {}

// Stops the device before the port is destroyed.
TMidiOutput::~TMidiOutput() {
    if (port_)
        port_->close();
}

// Same rebuild rule as the input side: a new port only when none exists, or when closed after the
// backend generation changed.
vn_midi_io::OutputPort& TMidiOutput::port() {
    const std::uint64_t generation = vn_midi_io::backendGeneration();
    if (!port_ || (!open_ && portGeneration_ != generation)) {
        port_.reset();
        port_ = vn_midi_io::newOutputPort();
        portGeneration_ = generation;
    }
    return *port_;
}

std::uint32_t TMidiOutput::NumDevs() {
    return port().count();
}

std::string TMidiOutput::ProductName() {
    auto& p = port();
    return p.name(checkedDevice(DeviceID, p.count(), "MIDI output"));
}

void TMidiOutput::Open() {
    Close();
    auto& p = port();
    // open_ stays false if the device check or open throws.
    p.open(checkedDevice(DeviceID, p.count(), "MIDI output"));
    open_ = true;
}

void TMidiOutput::Close() {
    if (port_)
        port_->close();
    open_ = false;
}

void TMidiOutput::PutShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (!open_)
        throw vn_midi_io::EMidiError("MIDI output is not open");
    // A status below 0x80 or of 0xF0 or 0xF7 gives size 0 and is refused with its hex value.
    const std::size_t size = vn_midi_io::shortMessageSize(status);
    if (size == 0)
        throw vn_midi_io::EMidiError("not a short MIDI message: status " + vn_utils::intToHex(status, 2));
    std::vector<std::uint8_t> bytes{status, data1, data2};
    // Truncated to the message's size: 0xC0 sends {0xC0, data1}, 0xF6 sends just {0xF6}.
    bytes.resize(size);
    port_->send(bytes);
}
