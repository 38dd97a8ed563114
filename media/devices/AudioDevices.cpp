/*
 * Lists GStreamer audio devices under ids that name both the element kind and its device ("pulse:"
 * or "alsa:" plus the element's device property), builds the matching source or sink for such an
 * id, and watches for device changes. listAudioDevices and AudioDeviceMonitor share newMonitor and
 * devicesOf: the first takes one snapshot and frees its monitor, the second keeps its monitor
 * running. The monitor's bus handler runs on provider threads and reduces a burst of changes to
 * one queued devicesChanged through the notifyQueued_ flag.
 */
#include "devices/AudioDevices.h"

#include "Log.h"
#include "rtc/Gst.h"

namespace parlora::media {
namespace {

// Device classes GStreamer providers use for capture and playback; gst_device_has_classes matches
// the device against them.
const char* classFilter(AudioDirection direction) {
    return direction == AudioDirection::Input ? "Audio/Source" : "Audio/Sink";
}

// Id of a device from the element it creates: the element kind and its device property.
QString idOf(GstDevice* device) {
    // A throwaway element is made only to read its factory and device property, and it is released
    // before returning. If no element can be made the id is empty, and devicesOf then skips the
    // device.
    GstElement* element = gst_device_create_element(device, nullptr);
    if (!element)
        return {};
    QString prefix;
    const gchar* factory = GST_OBJECT_NAME(gst_element_get_factory(element));
    // Any other factory leaves the prefix empty, so the id stays empty and the device is not
    // listed; this keeps the list to the two prefixes makeAudioElement turns back into elements.
    if (g_str_has_prefix(factory, "pulse"))
        prefix = QStringLiteral("pulse:");
    else if (g_str_has_prefix(factory, "alsa"))
        prefix = QStringLiteral("alsa:");
    QString id;
    // The property is looked up first so g_object_get is only asked for a property the element
    // has.
    if (!prefix.isEmpty() && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "device")) {
        gchar* name = nullptr;
        g_object_get(element, "device", &name, nullptr);
        // A missing or empty device name gives no id.
        if (name && *name)
            id = prefix + QString::fromUtf8(name);
        g_free(name);
    }
    gst_object_unref(element);
    return id;
}

// Walks the monitor's current list once. Devices of the other direction, devices without an id,
// and devices whose id repeats one already kept are skipped, so the first device with a given id
// wins: two entries both giving "pulse:X" keep the first one's label and default flag.
QList<AudioDevice> devicesOf(GstDeviceMonitor* monitor, AudioDirection direction) {
    QList<AudioDevice> out;
    GList* list = gst_device_monitor_get_devices(monitor);
    for (GList* it = list; it; it = it->next) {
        GstDevice* device = GST_DEVICE(it->data);
        if (!gst_device_has_classes(device, classFilter(direction)))
            continue;
        AudioDevice d;
        d.id = idOf(device);
        if (d.id.isEmpty())
            continue;
        gchar* label = gst_device_get_display_name(device);
        d.label = QString::fromUtf8(label);
        g_free(label);
        // "is-default" comes from the provider's properties; when the field is absent isDefault
        // stays false.
        if (GstStructure* props = gst_device_get_properties(device)) {
            gboolean isDefault = FALSE;
            if (gst_structure_get_boolean(props, "is-default", &isDefault))
                d.isDefault = isDefault;
            gst_structure_free(props);
        }
        bool seen = false;
        for (const AudioDevice& o : out)
            seen = seen || o.id == d.id;
        if (!seen)
            out.append(d);
    }
    // Frees the list and drops the device references it held.
    g_list_free_full(list, gst_object_unref);
    return out;
}

// Both classes are filtered in, so one monitor serves both directions and devicesOf narrows each
// call.
GstDeviceMonitor* newMonitor() {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    return monitor;
}

} // namespace

// Starts a monitor, takes one snapshot, then stops and frees it. When no provider answers the
// start the result is empty.
QList<AudioDevice> listAudioDevices(AudioDirection direction) {
    if (!ensureGStreamer())
        return {};
    GstDeviceMonitor* monitor = newMonitor();
    QList<AudioDevice> out;
    if (gst_device_monitor_start(monitor)) {
        out = devicesOf(monitor, direction);
        gst_device_monitor_stop(monitor);
    } else {
        qCWarning(lcMedia) << "[media] no audio device provider answers";
    }
    gst_object_unref(monitor);
    return out;
}

// Chooses the element by the id's prefix, and the device property gets the text after it:
// "alsa:hw:0" gives alsasrc or alsasink with device "hw:0". An unknown id or "" gives the
// automatic element. The result is null when makeElement fails.
GstElement* makeAudioElement(AudioDirection direction, const QString& deviceId) {
    const bool input = direction == AudioDirection::Input;
    GstElement* element = nullptr;
    if (deviceId == QLatin1String(kNoAudioDevice)) {
        // Paced by the clock: ALSA's "null" device takes data as fast as it comes and keeps a
        // core busy.
        if (input) {
            element = makeElement("audiotestsrc");
            if (element)
                g_object_set(element, "is-live", TRUE, "wave", 4 /* silence */, nullptr);
        } else {
            // With sync on, fakesink waits for each buffer's clock time, which gives the pacing
            // the comment above asks for. With async off it reaches PLAYING without waiting for a
            // first buffer.
            element = makeElement("fakesink");
            if (element)
                g_object_set(element, "sync", TRUE, "async", FALSE, nullptr);
        }
    } else if (deviceId.startsWith(QLatin1String("pulse:"))) {
        element = makeElement(input ? "pulsesrc" : "pulsesink");
        if (element)
            g_object_set(element, "device", deviceId.mid(6).toUtf8().constData(), nullptr);
    } else if (deviceId.startsWith(QLatin1String("alsa:"))) {
        element = makeElement(input ? "alsasrc" : "alsasink");
        if (element)
            g_object_set(element, "device", deviceId.mid(5).toUtf8().constData(), nullptr);
    } else {
        // "" is the normal request for the default, so only non-empty unknown ids are logged.
        if (!deviceId.isEmpty())
            qCWarning(lcMedia) << "[media] unknown audio device id, using the default:" << deviceId;
        element = makeElement(input ? "autoaudiosrc" : "autoaudiosink");
    }
    return element;
}

// Without GStreamer the object stays inert: monitor_ is null, running_ is false, devices() returns
// an empty list and no signal is ever emitted.
AudioDeviceMonitor::AudioDeviceMonitor(QObject* parent) : QObject(parent) {
    if (!ensureGStreamer())
        return;
    monitor_ = newMonitor();
    GstBus* bus = gst_device_monitor_get_bus(monitor_);
    // The sync handler runs on whichever thread posts the message and gets the raw this, so the
    // destructor must remove it before the object goes.
    gst_bus_set_sync_handler(bus, &AudioDeviceMonitor::onBusMessage, this, nullptr);
    gst_object_unref(bus);
    // running_ gates devices(). A monitor that fails to start is still kept in monitor_, so the
    // destructor frees it.
    running_ = gst_device_monitor_start(monitor_);
    if (!running_)
        qCWarning(lcMedia) << "[media] audio device monitor did not start";
}

AudioDeviceMonitor::~AudioDeviceMonitor() {
    if (!monitor_)
        return;
    if (running_)
        gst_device_monitor_stop(monitor_); // providers stop posting before the handler goes
    // Clearing the sync handler before the last unref keeps the bus from calling back into a
    // destroyed object.
    GstBus* bus = gst_device_monitor_get_bus(monitor_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(monitor_);
}

// Each call reads the monitor's live list again; nothing is cached.
QList<AudioDevice> AudioDeviceMonitor::devices(AudioDirection direction) const {
    return running_ ? devicesOf(monitor_, direction) : QList<AudioDevice>{};
}

// A provider's thread: devices came, went or changed.
GstBusSyncReply AudioDeviceMonitor::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<AudioDeviceMonitor*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_DEVICE_ADDED:
    case GST_MESSAGE_DEVICE_REMOVED:
    case GST_MESSAGE_DEVICE_CHANGED:
        // exchange returns the old value, so only the first change of a burst queues a call and
        // later changes find the flag set. The queued lambda clears the flag before it emits, so a
        // change during a slot's run queues one more signal.
        if (!self->notifyQueued_.exchange(true))
            QMetaObject::invokeMethod(
                self,
                [self] {
                    self->notifyQueued_ = false;
                    Q_EMIT self->devicesChanged();
                },
                Qt::QueuedConnection);
        break;
    default: break;
    }
    // Returning GST_BUS_DROP means the handler owns the message and must unref it, and nothing
    // reaches the bus queue.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace parlora::media
