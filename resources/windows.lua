-- The editor's window descriptions. Each is a table of the window's title,
-- its size in pixels and its controls. A control has a kind, a four-character
-- code the editor finds it by (plain labels need none), a label and a
-- rectangle {left, top, width, height} in pixels from the window's top-left
-- corner. Kinds: "label" (fixed text), "text" (text the editor fills in),
-- "radio" (one of its choices), "check", "popup", "field" (typed text),
-- "button" and "note" (a line the editor shows when it has something to say).
-- enabled = false shows a control that cannot be changed.

Dialog = {
  title = "Veltrane Preferences",
  width = 440,
  height = 426,
  controls = {
    { kind = "label", label = "MIDI input", rect = { 20, 14, 400, 18 } },
    { kind = "radio", code = "midr", rect = { 28, 36, 392, 44 },
      choices = { "Receive MIDI on channel 1", "Receive MIDI on all channels" } },

    { kind = "label", label = "Options", rect = { 20, 92, 400, 18 } },
    { kind = "check", code = "mido", label = "Send MIDI clock output", rect = { 28, 114, 392, 20 } },
    { kind = "check", code = "rndt", label = "Round tapped tempos to whole BPM",
      rect = { 28, 138, 392, 20 } },
    { kind = "check", code = "lgyf", label = "Legacy filter response", rect = { 28, 162, 392, 20 } },
    { kind = "check", code = "iaur", label = "Ignore host resets", rect = { 28, 186, 392, 20 },
      enabled = false },

    { kind = "label", label = "Skin", rect = { 20, 224, 110, 22 } },
    { kind = "popup", code = "skin", rect = { 140, 222, 220, 24 } },
    { kind = "label", label = "OSC base port", rect = { 20, 258, 110, 22 } },
    { kind = "field", code = "oscp", rect = { 140, 256, 90, 24 } },
    { kind = "label", label = "applied on OK", rect = { 242, 258, 170, 22 } },
    { kind = "label", label = "Keep the tape in the project, up to (minutes):",
      rect = { 20, 292, 300, 22 } },
    { kind = "field", code = "tapm", rect = { 330, 290, 90, 24 } },
    { kind = "label", label = "0: never; the tape is saved compressed", rect = { 20, 316, 300, 20 } },
    { kind = "label", label = "applied on OK", rect = { 330, 316, 90, 20 } },

    { kind = "note", label = "", rect = { 20, 346, 400, 20 } },

    { kind = "label", label = "Version", rect = { 20, 384, 60, 24 } },
    { kind = "text", code = "vers", rect = { 80, 384, 80, 24 } },
    { kind = "button", code = "vweb", label = "odrisk.com", rect = { 196, 382, 120, 28 } },
    { kind = "button", code = "ok  ", label = "OK", rect = { 330, 382, 90, 28 } },
  },
}
