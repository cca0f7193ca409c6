// MIDI input and output components over RtMidi (ALSA sequencer).
//
// TMidiInput: pick a device by DeviceID, Open, Start; the driver's thread queues
// every incoming channel or system message (status byte and up to two data
// bytes) while started, and posts one notification per message to the GUI
// thread. There the notification goes to MessageWindow as an event of type
// MIDI_INPUT_NOTIFY when a message window is set, otherwise the component runs
// OnMidiInput. Whoever handles the input takes the messages with GetMidiEvent.
// TMidiOutput: pick a device, Open, PutShort, Close.
//
// TestDevices replaces the RtMidi backend with scripted devices for its
// lifetime: tests name the devices and inject input messages.
#pragma once

#include "vn_errors.h"

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vn_midi_io {

// The event a message window receives for each incoming message.
inline const QEvent::Type MIDI_INPUT_NOTIFY = static_cast<QEvent::Type>(QEvent::User + 0x3C3);

// Messages kept while nobody takes them; later ones are dropped and counted.
inline constexpr std::size_t QUEUE_CAPACITY = 4096;

// A device that cannot be listed, opened or used.
class EMidiError : public Evn_error {
public:
    using Evn_error::Evn_error;
    const char* className() const noexcept override { return "EMidiError"; }
};

// The bytes of one incoming message, delivered on the driver's thread.
using InputHandler = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

// What the components need of a driver's input side.
class InputPort {
public:
    virtual ~InputPort() = default;
    virtual std::uint32_t count() = 0;
    // Throws EMidiError for an index that names no device.
    virtual std::string name(std::uint32_t index) = 0;
    // Throws EMidiError when the device cannot be opened.
    virtual void open(std::uint32_t index, InputHandler handler) = 0;
    // Returns once the handler is no longer called. Harmless when closed.
    virtual void close() = 0;
};

// What the components need of a driver's output side.
class OutputPort {
public:
    virtual ~OutputPort() = default;
    virtual std::uint32_t count() = 0;
    virtual std::string name(std::uint32_t index) = 0;
    virtual void open(std::uint32_t index) = 0;
    virtual void close() = 0;
    virtual void send(const std::vector<std::uint8_t>& bytes) = 0;
};

// The ports the components use now: RtMidi's, or the scripted devices while a
// TestDevices exists.
std::unique_ptr<InputPort> newInputPort();
std::unique_ptr<OutputPort> newOutputPort();

// Scripted devices for tests (one set at a time). Every port created while it
// exists uses these devices; components re-create their port when they are
// used while closed.
class TestDevices {
public:
    TestDevices(std::vector<std::string> inputs, std::vector<std::string> outputs);
    ~TestDevices();
    TestDevices(const TestDevices&) = delete;
    TestDevices& operator=(const TestDevices&) = delete;

    // Delivers a message from input device number device, as its driver's
    // thread would, on the calling thread. False when that device is not open.
    bool inject(std::uint32_t device, const std::vector<std::uint8_t>& bytes);
    // Opening a device fails with EMidiError while set.
    void failOpen(bool fail);

    bool inputOpen(std::uint32_t device) const;
    bool outputOpen(std::uint32_t device) const;
    int inputOpens() const;
    int inputCloses() const;
    int outputOpens() const;
    int outputCloses() const;
    // Messages sent to output device number device.
    std::vector<std::vector<std::uint8_t>> sent(std::uint32_t device) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Counts TestDevices creations and removals: ports made before a change are
// replaced by the components at their next use while closed.
std::uint64_t backendGeneration();

} // namespace vn_midi_io

// One queued input message.
struct TMyMidiEvent {
    std::uint8_t MidiMessage = 0; // status byte: kind in the upper, channel in the lower four bits
    std::uint8_t Data1 = 0;
    std::uint8_t Data2 = 0;
};

class TMidiInput : public QObject {
    Q_OBJECT
public:
    explicit TMidiInput(QObject* owner = nullptr);
    ~TMidiInput() override;

    // Device number used by Open.
    std::int32_t DeviceID = 0;
    // Receives a MIDI_INPUT_NOTIFY event per message; when unset OnMidiInput runs.
    QPointer<QObject> MessageWindow;
    // The input event (sender: this component), on the GUI thread.
    std::function<void(QObject* sender)> OnMidiInput;

    std::uint32_t NumDevs();
    // The product name of device DeviceID; throws EMidiError when it names none.
    std::string ProductName();

    // Opens device DeviceID (closing an open one first); throws EMidiError.
    void Open();
    // Queues incoming messages from now on.
    void Start();
    // Stops queueing; queued messages stay.
    void Stop();
    // Closes the device; queued messages are dropped.
    void Close();
    bool isOpen() const { return open_; }
    bool isStarted() const;

    std::size_t MessageCount() const;
    // Takes the oldest queued message; nothing when the queue is empty.
    std::optional<TMyMidiEvent> GetMidiEvent();
    // Messages dropped because the queue was full or they were no short message.
    std::uint64_t droppedCount() const;

protected:
    bool event(QEvent* e) override;

private:
    void received(const std::uint8_t* bytes, std::size_t size);
    vn_midi_io::InputPort& port();

    std::unique_ptr<vn_midi_io::InputPort> port_;
    std::uint64_t portGeneration_ = 0;
    bool open_ = false;
    mutable std::mutex mutex_; // guards what the driver's thread touches
    bool started_ = false;
    std::deque<TMyMidiEvent> queue_;
    std::uint64_t dropped_ = 0;
};

class TMidiOutput : public QObject {
    Q_OBJECT
public:
    explicit TMidiOutput(QObject* owner = nullptr);
    ~TMidiOutput() override;

    std::int32_t DeviceID = 0;
    // Kept for symmetry with the input; the output posts nothing.
    QPointer<QObject> MessageWindow;

    std::uint32_t NumDevs();
    std::string ProductName();
    void Open();
    void Close();
    bool isOpen() const { return open_; }
    // Sends a short message (status and two data bytes; one or two bytes for
    // the messages that have fewer). Throws EMidiError when closed.
    void PutShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

private:
    vn_midi_io::OutputPort& port();

    std::unique_ptr<vn_midi_io::OutputPort> port_;
    std::uint64_t portGeneration_ = 0;
    bool open_ = false;
};
