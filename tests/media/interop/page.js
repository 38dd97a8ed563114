// A participant on the official LiveKit SDK: joins the room given in the query, publishes the
// (fake) microphone and camera, plays and analyses what it receives, and reports to the test
// over HTTP.
'use strict';

const params = new URLSearchParams(location.search);

function report(kind, data) {
  const body = JSON.stringify(Object.assign({ kind, at: Date.now() }, data || {}));
  return fetch('/report', { method: 'POST', body }).catch(() => {});
}

window.addEventListener('error', (e) => report('error', { message: String(e.message) }));
window.addEventListener('unhandledrejection', (e) => report('error', { message: String(e.reason && (e.reason.stack || e.reason)) }));

// Dominant frequency and RMS of a received track, from an analyser, plus the receiver's own
// audio level from getStats.
function analyse(track, publication, participant) {
  const element = track.attach();
  element.muted = false;
  document.body.appendChild(element);
  const context = new AudioContext({ sampleRate: 48000 });
  const source = context.createMediaStreamSource(new MediaStream([track.mediaStreamTrack]));
  const analyser = context.createAnalyser();
  analyser.fftSize = 8192;
  source.connect(analyser);
  const spectrum = new Float32Array(analyser.frequencyBinCount);
  const wave = new Float32Array(analyser.fftSize);
  setInterval(async () => {
    if (context.state !== 'running') context.resume().catch(() => {});
    analyser.getFloatFrequencyData(spectrum);
    analyser.getFloatTimeDomainData(wave);
    let peak = 0;
    for (let i = 1; i < spectrum.length; ++i) if (spectrum[i] > spectrum[peak]) peak = i;
    let sum = 0;
    for (const v of wave) sum += v * v;
    let statsLevel = -1;
    try {
      const stats = await track.receiver.getStats();
      stats.forEach((s) => { if (s.type === 'inbound-rtp' && s.kind === 'audio' && s.audioLevel !== undefined) statsLevel = s.audioLevel; });
    } catch (e) {}
    report('level', {
      identity: participant.identity,
      trackSid: publication.trackSid,
      peakHz: peak * context.sampleRate / analyser.fftSize,
      rms: Math.sqrt(sum / wave.length),
      statsLevel,
    });
  }, 500);
}

// Decoded pictures of a received video track, from the receiver's statistics.
function watchVideo(track, publication, participant) {
  const element = track.attach();
  element.muted = true;
  document.body.appendChild(element);
  setInterval(async () => {
    let framesDecoded = 0, width = 0, height = 0;
    try {
      const stats = await track.receiver.getStats();
      stats.forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'video') {
          framesDecoded = s.framesDecoded || 0;
          width = s.frameWidth || 0;
          height = s.frameHeight || 0;
        }
      });
    } catch (e) {}
    report('video', { identity: participant.identity, trackSid: publication.trackSid, framesDecoded, width, height });
  }, 500);
}

(async () => {
  try {
    const LK = window.LivekitClient;
    report('loaded', { sdk: LK.version, protocol: LK.protocolVersion, agent: navigator.userAgent });
    // One video layer: the local service's SFU forwards streams as they come and serves no
    // simulcast layers.
    const room = new LK.Room({
      adaptiveStream: false,
      dynacast: false,
      publishDefaults: { simulcast: false, videoCodec: 'vp8' },
      audioCaptureDefaults: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    room.on(LK.RoomEvent.TrackSubscribed, (track, publication, participant) => {
      report('subscribed', { identity: participant.identity, trackSid: publication.trackSid, media: track.kind });
      if (track.kind === 'audio') analyse(track, publication, participant);
      if (track.kind === 'video') watchVideo(track, publication, participant);
    });
    room.on(LK.RoomEvent.TrackMuted, (publication, participant) =>
      report('muted', { identity: participant.identity, trackSid: publication.trackSid }));
    room.on(LK.RoomEvent.ParticipantDisconnected, (participant) => report('participant-left', { identity: participant.identity }));
    room.on(LK.RoomEvent.Disconnected, (reason) => report('disconnected', { reason }));
    await room.connect(params.get('url'), params.get('token'));
    report('connected', {
      identity: room.localParticipant.identity,
      remotes: Array.from(room.remoteParticipants.values()).map((p) => p.identity),
    });
    await room.localParticipant.setMicrophoneEnabled(true);
    const mic = room.localParticipant.getTrackPublication(LK.Track.Source.Microphone);
    report('published', { trackSid: mic ? mic.trackSid : '' });
    await room.localParticipant.setCameraEnabled(true, { resolution: { width: 320, height: 240, frameRate: 15 } });
    const camera = room.localParticipant.getTrackPublication(LK.Track.Source.Camera);
    report('camera-published', { trackSid: camera ? camera.trackSid : '' });
  } catch (e) {
    report('error', { message: String(e && (e.stack || e)) });
  }
})();
