-- Veltrane's default skin.
--
-- The view is 1024 x 512 pixels, y upwards from the bottom. The tape is the
-- centre: the waveform with the moving heads, the meters beside it, the delay
-- slider under it and the transport under that, with the script's lamps.
-- The feedback matrix sits to the right; the rest of the parameters are
-- grouped along the bottom in the order of the signal.
--
-- The pictures come from resources/skin-src/SkinArt.cpp; the cells used here
-- follow its atlas layout.

local W, H = 1024, 512

function getWindowSize()
  return W, H
end

function getFont()
  return {{name = "DejaVuSans-Bold.ttf", size = 11}, {name = "DejaVuSans.ttf", size = 11}}
end

function getLabelFont()
  return {{name = "DejaVuSans.ttf", size = 9}}
end

function getTextFieldFont()
  return {{name = "DejaVuSansMono.ttf", size = 10}, {name = "DejaVuSans.ttf", size = 10}}
end

-- ---- Atlas cells ----------------------------------------------------------

local SMALL_W, SMALL_H = 72, 20
local smallCaption = {
  FREEZE = 0, REVERSE = 1, STOP = 2, CLEAR = 3, DIGITAL = 4, ["HOST SYNC"] = 5,
  TRIPLET = 6, TRIGGER = 7, ["PAUSE CLK"] = 8, ["ENV GATE"] = 9, ["ENV OVRD"] = 10,
  SATURATE = 11, ["MONO IN"] = 12, ["PITCH IND"] = 13, INERTIA = 14, ["LVL SENSE"] = 15,
  ["PUNCH IN LVL"] = 16, ["PUNCH OUT LVL"] = 17, ["REC OFFSET"] = 18, ["PRE-SAT FX"] = 19,
  ["PRE-WRITE FX"] = 20, PREFS = 21, ["TAP REC"] = 22, ["TAP TEMPO"] = 23,
}
local function smallCell(caption)
  local i = smallCaption[caption]
  return (i % 6) * 80, math.floor(i / 6) * 48
end

local BIG_W, BIG_H = 88, 28
local function bigCell(j)
  return (j % 5) * 96, 256 + math.floor(j / 5) * 64
end

local LAMP = 12
local lampCell = {red = 0, amber = 16, blue = 32}

-- ---- Colours ----------------------------------------------------------------

setGroupActiveColour(0.95, 0.64, 0.23, 0.9)
setGroupInactiveColour(0.55, 0.57, 0.6, 0.55)
setBannerTextColour(0.79, 0.8, 0.82, 1)
-- Numeric fields sunk into the charcoal panel, their figures light.
setTextFieldColours(0.05, 0.055, 0.065, 0.86, 0.87, 0.89)

-- ---- Building blocks ------------------------------------------------------------

local KNOB = 32                     -- secondary knobs
local KNOB_STEP = 52                -- their column; narrower with the FX loops
local ROW = 58                      -- one row of a bottom group

local knobs = {}

local function knobAt(g, parameter, label, x, y, size, renderer)
  theKnobRenderer = renderer or knobs.small
  local k = knob(parameter, label, x, y, size or KNOB)
  g:add(k)
  return k
end

local function smallButton(g, parameter, caption, x, y, hold)
  local u, v = smallCell(caption)
  local b
  if hold then
    b = paramButton(parameter, x, y, SMALL_W, SMALL_H, u, v, "hold")
  else
    b = paramButton(parameter, x, y, SMALL_W, SMALL_H, u, v)
  end
  g:add(b)
  return b
end

-- A group along the bottom: rows from the top, each a list of items placed
-- left to right from x. Items: {k = parameter, l = label} a knob,
-- {b = parameter, c = caption} a button, {t = parameter, l = label} a text
-- field. Returns the x where the next group may start.
local BOTTOM_TOP = 200
local function bottomGroup(title, x, rows)
  local g = group(title)
  local right = x
  for r, row in ipairs(rows) do
    local y = BOTTOM_TOP - (r - 1) * ROW
    local cx = x
    for _, item in ipairs(row) do
      if item.k then
        knobAt(g, item.k, item.l, cx + 8, y - 4)
        cx = cx + KNOB_STEP
      elseif item.b then
        smallButton(g, item.b, item.c, cx + 2, y + 6, item.hold)
        cx = cx + SMALL_W + 8
      elseif item.t then
        g:add(textField(item.t, item.l, cx + 2, y + 12, 48, 16, item.f or ""))
        cx = cx + KNOB_STEP + 4
      end
    end
    if cx > right then right = cx end
  end
  return right + 22
end

-- ---- The view ---------------------------------------------------------------------

function createUI()
  KNOB_STEP = isFxLoopVersion and 47 or 52
  setBackgroundTexture(texture("background.png"))
  setBackgroundColour(0.11, 0.12, 0.14)
  setBannerColour(0.07, 0.075, 0.085, 1)
  setBannerPosition(H - 18)

  local knobArt = texture("knobs.png")
  knobs.main = knobRenderer(knobArt, 0, 0, 44)
  knobs.small = knobRenderer(knobArt, 48, 0, 32)
  knobs.accent = knobRenderer(knobArt, 84, 0, 44)
  theButtonRenderer = buttonRenderer(texture("buttons.png"))
  theSliderRenderer = sliderRenderer(texture("sliders.png"))

  -- The tape: waveform and meters, the delay slider as a distance on it,
  -- the transport under it with the script's lamps.
  local tape = group("Tape")
  tape:add(waveformDisplay(30, 350, 500, 110))
  local meters = levelMeters(texture("meters.png"), 0, 0, 10, 110)
  meters:add("InputRmsLeft", 542, 350)
  meters:add("InputRmsRight", 556, 350)
  meters:add("FxRmsLeft", 576, 350)
  meters:add("FxRmsRight", 590, 350)
  tape:add(delaySlider(30, 316, 570, 28, "horizontal", 0, 0, 14, 28))

  local transport = {
    {parameter = "Tap Record", caption = "TAP REC", hold = true, lamp = 0, colour = "red"},
    {parameter = "Tap Tempo", caption = "TAP TEMPO", hold = true, lamp = 1},
    {parameter = "Freeze Loop", caption = "FREEZE", lamp = 2},
    {parameter = "Reverse", caption = "REVERSE", lamp = 4},
    {parameter = "Stop", caption = "STOP", lamp = 5},
    {parameter = "Clear Loop", caption = "CLEAR", lamp = 3},
    {parameter = "Digital Mode", caption = "DIGITAL", lamp = "DigitalModeActive", colour = "blue"},
  }
  for i, t in ipairs(transport) do
    local x = 30 + (i - 1) * 82
    smallButton(tape, t.parameter, t.caption, x, 276, t.hold)
    tape:add(indicator(t.lamp, x + 30, 300, LAMP, LAMP, lampCell[t.colour or "amber"], 448))
  end
  tape:add(indicator("PendingPunch", 30 + 46, 300, LAMP, LAMP, lampCell.red, 448))
  tape:add(indicator(6, 570, 300, LAMP, LAMP, lampCell.blue, 448))
  tape:add(indicator(7, 588, 300, LAMP, LAMP, lampCell.blue, 448))

  -- The numbers that matter, each after its caption plate (which explains
  -- it in the banner).
  local display = valueDisplay()
  display:setColour(0.95, 0.64, 0.23, 1)
  local values = {
    {"Tempo", 150, 70, "Tempo in beats per minute"},
    {"DelayTime", 276, 70, "Delay time in seconds"},
    {"DelayBeats", 402, 90, "Delay in bars : beats : ticks"},
    {"EnvLevel", 548, 56, "Envelope level"},
  }
  for k, value in ipairs(values) do
    local name, x, width, help = value[1], value[2], value[3], value[4]
    add(luaButton(function() end, "", help, "momentary", x, 477, 44, 12, (k - 1) * 48, 480))
    display:setPosition(name, x + 46, 476, width, 14)
  end

  -- The feedback matrix: each head's time and feedback, L->L and L->R over
  -- R->L and R->R, with the master feedback and the levels below.
  local matrix = group("Feedback")
  local heads = {{"L->L", 640, 410}, {"L->R", 744, 410}, {"R->L", 640, 352}, {"R->R", 744, 352}}
  for _, h in ipairs(heads) do
    knobAt(matrix, h[1] .. " time", h[1] .. " time", h[2], h[3])
    knobAt(matrix, h[1] .. " feedback", "feedback", h[2] + 52, h[3])
  end
  knobAt(matrix, "Master feedback", "Master", 634, 272, 44, knobs.accent)
  knobAt(matrix, "Input Level", "Input", 692, 284)
  knobAt(matrix, "Dry Level", "Dry", 744, 284)
  knobAt(matrix, "Effect Level", "Effect", 796, 284)

  local sync = group("Sync")
  knobAt(sync, "Beats", "Beats", 864, 410)
  knobAt(sync, "Beat Divisor", "Divisor", 914, 410)
  knobAt(sync, "Sync Group Mode", "Group", 964, 410)
  knobAt(sync, "Sync Group Number", "Number", 864, 352)
  knobAt(sync, "Tap Rec Start Clock Msg", "Clk start", 914, 352)
  knobAt(sync, "Tap Rec End Clock Msg", "Clk end", 964, 352)
  smallButton(sync, "Host Sync", "HOST SYNC", 858, 302)
  smallButton(sync, "Triplet", "TRIPLET", 934, 302)
  smallButton(sync, "Pause Clock", "PAUSE CLK", 858, 276)
  knobAt(sync, "Clock Msg", "Clk msg", 960, 272, 20)

  -- Along the bottom, in the order of the signal.
  local x = 20
  x = bottomGroup("Pitch", x, {
    {{k = "Pitch", l = "Pitch"}, {k = "PitchInertia", l = "Inertia"}, {k = "Tape Read Mode", l = "Read"}},
    {{k = "Pitch LFO Speed", l = "LFO rate"}, {k = "Pitch LFO Depth", l = "LFO depth"},
     {k = "Delay Inertia Fade Time", l = "Glide ms"}},
    {{b = "Pitch-Independent Delay", c = "PITCH IND"}},
    {{b = "Delay Inertia Mode", c = "INERTIA"}},
  })
  x = bottomGroup("Tone", x, {
    {{k = "Crunch", l = "Crunch"}, {k = "Drive", l = "Drive"}},
    {{k = "Low Cut Freq", l = "Low cut"}, {k = "Low Cut Amount", l = "Amount"}},
    {{k = "High Cut Freq", l = "High cut"}, {k = "High Cut Amount", l = "Amount"}},
    {{k = "Saturation", l = "Saturate"}, {k = "Saturation Shape", l = "Shape"}},
  })
  x = bottomGroup("Filter", x, {
    {{k = "Filter Cutoff", l = "Cutoff"}, {k = "Filter Q", l = "Q"}},
    {{k = "Filter LFO Speed", l = "LFO rate"}, {k = "Filter LFO Depth", l = "LFO depth"}},
    {{k = "Filter Type", l = "Type"}, {k = "Post Gain", l = "Post gain"}},
    {{b = "Saturation On/Off", c = "SATURATE"}},
  })
  x = bottomGroup("Looper", x, {
    {{k = "Freeze Mode", l = "Freeze"}, {k = "Auto Clear After Fade", l = "Clear"},
     {k = "Punch Out Type", l = "Out type"}},
    {{k = "Punch In Quantize", l = "Punch in"}, {k = "Punch Out Quantize", l = "Punch out"}},
    {{b = "Punch In Set Input Level", c = "PUNCH IN LVL"}},
    {{b = "Punch Out Set Input Level", c = "PUNCH OUT LVL"}},
  })
  x = bottomGroup("Envelope", x, {
    {{k = "Env Attack", l = "Attack"}, {k = "Env Release", l = "Release"}},
    {{b = "Env Gate", c = "ENV GATE"}},
    {{b = "Env Override", c = "ENV OVRD"}},
    {{b = "Trigger", c = "TRIGGER"}, {k = "Trigger Level", l = "Level"}},
  })
  x = bottomGroup("Setup", x, {
    {{t = "Max Delay Time", l = "Tape s"}, {t = "Delay Slider Min", l = "Min s"},
     {t = "Delay Slider Max", l = "Max s"}},
    {{t = "OSC Port Offset", l = "OSC"}, {t = "Record Offset Frames", l = "Offset"},
     {k = "Record Offset Type", l = "Type"}},
    {{b = "Record Offset Enable", c = "REC OFFSET"}, {k = "Initial Pan", l = "Pan"}},
    {{b = "Monoize Input", c = "MONO IN"}, {b = "Input Level Sensitivity", c = "LVL SENSE"}},
  })
  if isFxLoopVersion then
    bottomGroup("FX loops", x, {
      {{b = "Pre-Sat FX Loop Enable", c = "PRE-SAT FX"}},
      {{k = "Pre-Sat Latency Compensation", l = "Latency"}, {t = "Pre-Sat Manual Latency", l = "Frames"}},
      {{b = "Pre-Write FX Loop Enable", c = "PRE-WRITE FX"}},
      {{k = "Pre-Write Latency Compensation", l = "Latency"}, {t = "Pre-Write Manual Latency", l = "Frames"}},
    })
  end
  local prefs = button("Prefs", "Preferences", 930, 474, SMALL_W, SMALL_H, smallCell("PREFS"))
  add(prefs)
end
