-- One LXVST (or, with TYPE=LV2, LV2) plug-in in a session of Ardour 7 run
-- headless (ardour7-lua),
-- as a musician would use it: inserted on a track, set, played, exported,
-- saved and opened again. run.sh runs the phases and tests/ardour/check.py
-- checks what they print.
--
-- usage: ardour7-lua session.lua <phase> <plugin-name> <workdir> [KEY=VALUE ...]
--
-- phases (run each in a fresh ardour7-lua process; see run.sh):
--   setup   create <workdir>/session (Dummy backend), add one audio track
--           [Test Click Source] -> [plug-in] -> [Test Capture], list the
--           plug-in's parameters and presets/programs, optionally load a preset
--           and set parameters, save, close.
--   roll    re-open the session, print every parameter value (VALUE lines),
--           roll the transport in real time for LENGTH s and write what
--           "Test Capture" saw (the plug-in's output, all track channels) to
--           <workdir>/capture.wav (24 bit PCM), close. With SAVE=1 the
--           source is then turned down to silence for good and the session
--           saved with the plug-in's state as it is after playing.
--   replay  as roll, into <workdir>/replay.wav, never saving: what the
--           session saved by "roll SAVE=1" plays when it is opened again.
--   export  re-open the session and export [0, LENGTH) of the master bus with
--           Ardour's own exporter (SimpleExport) to <workdir>/export/export.wav,
--           close. NOTE: Ardour 7.3's exporter sometimes corrupts the heap
--           (double free in ExportGraphBuilder::reset), so the caller retries.
--
-- KEY=VALUE options:
--   RATE=48000 CHANNELS=2 CLICK=0.5 GAIN=0.5 LENGTH=4
--   BURST=0              (setup) seconds of the source's tone burst at CLICK
--                        instead of a click (see click_source.lua)
--   SAVE=1               (roll) save the session after playing, source silent
--   PRESET=<label|uri>   (setup) load this preset/program first (label as
--                        listed, e.g. "3 - Looong Delay", or "VST:<id>:0003")
--   RESET=1              (roll) deactivate+activate the plug-in before rolling
--   P:<param name>=<v>   (setup) set parameter by name (VST: normalized 0..1)
--   P#<index>=<v>        (setup) set parameter by index
--   TYPE=LV2             the plug-in is an LV2 one, <plugin-name> its name as
--                        Ardour lists it; parameters in real units
--
-- Output: machine-readable lines "@@<TAB>KEY<TAB>field<TAB>field..." :
--   PLUGIN <name> <unique_id> <n_audio_in> <n_audio_out> <path>
--   INSERT <name> <insert in> <insert out> <instances>
--   PARAMCOUNT <n>           PARAM <i> <name> <value> <lower> <upper> <default>
--   PRESETCOUNT <n>          PRESET <n> <label> <uri> <user>
--   LOADED_PRESET <label> <ok>
--   SET <i> <name> <value read back>     PVALUE <i> <name> <value> (after PRESET=)
--   LAST_PRESET <label> <uri>     (roll: what Ardour says is loaded)
--   SAVED <file>             VALUE <i> <name> <value>     (after re-open)
--   SESSION_BYTES <n>        size of the saved .ardour file (roll SAVE=1)
--   CHUNK_CHARS <n>          base64 characters of the plug-in's <chunk> in it
--   SOURCE <name> <value>    the source's settings (roll, replay)
--   CAPTURED <wav> <frames> <channels> <rate>
--   EXPORTED <wav>           TIME_MS <what> <ms>
--   ERROR <text>             DONE ok|fail

local function out (...)
	local t = { "@@", ... }
	for i = 1, #t do t[i] = tostring (t[i]) end
	print (table.concat (t, "\t"))
end

local phase, plugin_name, workdir = arg[1], arg[2], arg[3]
if not phase or not plugin_name or not workdir then
	print ("usage: ardour7-lua session.lua setup|roll|replay|export <plugin-name> <workdir> [KEY=VALUE ...]")
	os.exit (2)
end

local opt = { RATE = 48000, CHANNELS = 2, CLICK = 0.5, GAIN = 0.5, LENGTH = 4, BURST = 0 }
local setparams = {}
for i = 4, #arg do
	local k, v = string.match (arg[i], "^([^=]+)=(.*)$")
	if not k then print ("bad argument: " .. arg[i]); os.exit (2) end
	if k:sub (1, 2) == "P:" then
		setparams[#setparams + 1] = { name = k:sub (3), value = tonumber (v) }
	elseif k:sub (1, 2) == "P#" then
		setparams[#setparams + 1] = { index = tonumber (k:sub (3)), value = tonumber (v) }
	else
		opt[k] = tonumber (v) or v
	end
end

local SESS_DIR, SESS_NAME, TRACK = workdir .. "/session", "test", "Test"
local EXPORT_PRESET = "6d1e2a40-5c1b-4f3e-9a57-70726f626530" -- private "Test WAV 24bit"
local failed = false
local function fail (msg) out ("ERROR", msg); failed = true end
local function finish ()
	out ("DONE", failed and "fail" or "ok")
	close_session ()
	if failed then os.exit (1) end
end
local function ms_since (t0) return math.floor ((ARDOUR.LuaAPI.monotonic_time () - t0) / 1000) end

-- engine: "None (Dummy)" backend with silent inputs
local be = AudioEngine:set_backend ("None (Dummy)", "", "")
if not be or be:isnil () then out ("ERROR", "no dummy backend"); os.exit (1) end
be:set_device_name ("Silence")
be:set_sample_rate (opt.RATE)
if AudioEngine:start (false) ~= 0 then out ("ERROR", "engine start failed"); os.exit (1) end

-- parameter helpers: for LXVST every parameter is a control input, so the
-- control-input index used by LuaAPI.{get,set}_processor_param == VST index.
local function list_controls (plug)
	local r = {}
	local ctl = 0
	for j = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_control (j) and plug:parameter_is_input (j) then
			r[#r + 1] = { ctl = ctl, j = j, name = plug:parameter_label (j) }
			ctl = ctl + 1
		end
	end
	return r
end
local function getp (proc, idx) return (ARDOUR.LuaAPI.get_processor_param (proc, idx, true)) end

local function find_procs (s)
	local t = s:route_by_name (TRACK)
	if t:isnil () then return nil end
	local r = {}
	local i = 0
	while true do
		local p = t:nth_plugin (i)
		if p:isnil () then break end
		r[p:name ()] = p
		r[#r + 1] = p
		i = i + 1
	end
	return t, r
end

---------------------------------------------------------------------------
if phase == "setup" then
	local t0 = ARDOUR.LuaAPI.monotonic_time ()
	local s = create_session (SESS_DIR, SESS_NAME, opt.RATE)
	if not s then out ("ERROR", "create_session failed"); os.exit (1) end

	local ptype = opt.TYPE == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.LXVST
	local pinfo = nil
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ptype and (ptype == ARDOUR.PluginType.LXVST or p.name == plugin_name) then
			out (opt.TYPE == "LV2" and "LV2" or "LXVST", p.name, p.unique_id, p.path)
			if p.name == plugin_name then pinfo = p end
		end
	end
	if not pinfo then fail ("plug-in not found: " .. plugin_name); finish () return end
	out ("PLUGIN", pinfo.name, pinfo.unique_id, pinfo.n_inputs:n_audio (), pinfo.n_outputs:n_audio (), pinfo.path)

	local track = s:new_audio_track (opt.CHANNELS, opt.CHANNELS, nil, 1, TRACK,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()

	local src = ARDOUR.LuaAPI.new_luaproc (s, "Test Click Source")
	if src:isnil () then fail ("'Test Click Source' missing in <config>/ardour7/scripts"); finish () return end
	track:add_processor_by_index (src, 0, nil, true)
	ARDOUR.LuaAPI.set_processor_param (src, 0, opt.CLICK)
	ARDOUR.LuaAPI.set_processor_param (src, 1, opt.GAIN)
	ARDOUR.LuaAPI.set_processor_param (src, 2, opt.BURST)

	out ("INSERTING", plugin_name)
	local proc = ARDOUR.LuaAPI.new_plugin (s, ptype == ARDOUR.PluginType.LV2 and pinfo.unique_id or plugin_name, ptype, "")
	if proc:isnil () then fail ("new_plugin failed"); finish () return end
	if track:add_processor_by_index (proc, 1, nil, true) ~= 0 then fail ("add_processor failed") end
	local pi = proc:to_insert ()
	out ("INSERT", proc:name (), pi:input_streams ():n_audio (), pi:output_streams ():n_audio (), pi:get_count ())

	local capt = ARDOUR.LuaAPI.new_luaproc (s, "Test Capture")
	if capt:isnil () then fail ("'Test Capture' missing in <config>/ardour7/scripts"); finish () return end
	track:add_processor_by_index (capt, 2, nil, true)

	local plug = pi:plugin (0)
	local ctls = list_controls (plug)
	out ("PARAMCOUNT", #ctls)
	local by_name = {}
	for _, c in ipairs (ctls) do
		local _, t = plug:get_parameter_descriptor (c.j, ARDOUR.ParameterDescriptor ())
		local pd = t[2]
		out ("PARAM", c.ctl, c.name, getp (proc, c.ctl), pd.lower, pd.upper, pd.normal)
		by_name[c.name] = c
	end

	local np = 0
	for ps in pinfo:get_presets (false):iter () do
		out ("PRESET", np, ps.label, ps.uri, ps.user)
		np = np + 1
	end
	out ("PRESETCOUNT", np)

	if opt.PRESET then
		-- Plugin:preset_by_label/_by_uri find nothing here (the instance's preset
		-- list is not populated headless); PluginInfo:get_presets works.
		local ps = nil
		for p in pinfo:get_presets (false):iter () do
			if p.label == opt.PRESET or p.uri == opt.PRESET then ps = p end
		end
		if ps and ps.valid then
			out ("LOADED_PRESET", ps.label, plug:load_preset (ps))
			for _, c in ipairs (ctls) do out ("PVALUE", c.ctl, c.name, getp (proc, c.ctl)) end
		else
			fail ("no preset " .. opt.PRESET)
		end
	end

	for _, sp in ipairs (setparams) do
		local c = sp.index and ctls[sp.index + 1] or by_name[sp.name]
		if not c then
			fail ("no parameter " .. tostring (sp.name or sp.index))
		elseif not ARDOUR.LuaAPI.set_processor_param (proc, c.ctl, sp.value) then
			fail ("set_processor_param failed for " .. c.name)
		else
			out ("SET", c.ctl, c.name, getp (proc, c.ctl))
		end
	end

	s:save_state ("", false, false, false, false, false)
	out ("SAVED", SESS_DIR .. "/" .. SESS_NAME .. ".ardour")
	out ("TIME_MS", "setup", ms_since (t0))
	finish ()
	return
end

---------------------------------------------------------------------------
local t0 = ARDOUR.LuaAPI.monotonic_time ()
local s = load_session (SESS_DIR, SESS_NAME)
if not s then out ("ERROR", "load_session failed"); os.exit (1) end
local track, procs = find_procs (s)
if not track then fail ("track missing after re-open"); finish () return end
for i, p in ipairs (procs) do out ("PROC", i - 1, p:name ()) end
local proc = procs[2]
if not proc or proc:name () == "Test Capture" then fail ("plug-in missing after re-open"); finish () return end

if phase == "roll" or phase == "replay" then
	local src = procs["Test Click Source"]
	if not src then fail ("Test Click Source missing"); finish () return end
	for i, name in ipairs ({ "Click at", "Gain", "Burst" }) do out ("SOURCE", name, getp (src, i - 1)) end
	local lp = proc:to_insert ():plugin (0):last_preset ()
	out ("LAST_PRESET", lp.valid and lp.label or "", lp.uri)
	for _, c in ipairs (list_controls (proc:to_insert ():plugin (0))) do
		out ("VALUE", c.ctl, c.name, getp (proc, c.ctl))
	end

	local capt = procs["Test Capture"]
	if not capt then fail ("Test Capture missing"); finish () return end
	local rate = s:nominal_sample_rate ()
	local len = math.floor (opt.LENGTH * rate)

	s:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (100000)
	if opt.RESET then -- effMainsChanged off/on right before rolling
		proc:deactivate ()
		ARDOUR.LuaAPI.usleep (50000)
		proc:activate ()
		ARDOUR.LuaAPI.usleep (50000)
	end
	local tr = ARDOUR.LuaAPI.monotonic_time ()
	s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local shm = capt:to_insert ():plugin (0):to_luaproc ():shmem ()
	local ints = shm:to_int (0):array ()
	local deadline = tr + (opt.LENGTH + 30) * 1e6
	while ints[3] < len and ARDOUR.LuaAPI.monotonic_time () < deadline do
		ARDOUR.LuaAPI.usleep (10000)
	end
	s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	out ("TIME_MS", "transport", ms_since (tr))
	ARDOUR.LuaAPI.usleep (100000)

	local cap, nch, got = ints[1], ints[2], ints[3]
	if got < len then fail ("capture incomplete: " .. got .. " < " .. len) end
	if len > cap then fail ("LENGTH exceeds capture capacity"); len = cap end

	-- 24-bit PCM WAV
	local f = shm:to_float (4):array ()
	local path = workdir .. (phase == "roll" and "/capture.wav" or "/replay.wav")
	local fh = io.open (path, "wb")
	local datalen = len * nch * 3
	fh:write ("RIFF", string.pack ("<I4", 36 + datalen), "WAVE",
		"fmt ", string.pack ("<I4I2I2I4I4I2I2", 16, 1, nch, rate, rate * nch * 3, nch * 3, 24),
		"data", string.pack ("<I4", datalen))
	local chunk = {}
	for k = 1, len do
		for c = 0, nch - 1 do
			local v = f[c * cap + k]
			if v > 1 then v = 1 elseif v < -1 then v = -1 end
			local iv = math.floor (v * 8388607 + 0.5)
			chunk[#chunk + 1] = string.pack ("<i3", iv)
		end
		if #chunk >= 8192 then fh:write (table.concat (chunk)); chunk = {} end
	end
	fh:write (table.concat (chunk))
	fh:close ()
	out ("CAPTURED", path, len, nch, rate)

	if phase == "roll" and opt.SAVE == 1 then
		-- The input stops for good; what the plug-in holds now is what the
		-- saved session has to bring back.
		ARDOUR.LuaAPI.set_processor_param (src, 1, 0)
		s:save_state ("", false, false, false, false, false)
		local file = SESS_DIR .. "/" .. SESS_NAME .. ".ardour"
		out ("SAVED", file)
		local fh = io.open (file, "rb")
		if not fh then fail ("no session file " .. file) else
			local xml = fh:read ("a")
			fh:close ()
			out ("SESSION_BYTES", #xml)
			local b64 = xml:match ("<chunk[^>]*>%s*([^<]*)</chunk>")
			out ("CHUNK_CHARS", b64 and #b64:gsub ("%s", "") or 0)
		end
	end

elseif phase == "export" then
	os.execute ("mkdir -p '" .. workdir .. "/export'")
	local ex = s:simple_export ()
	ex:set_name ("export")
	ex:set_folder (workdir .. "/export")
	ex:set_range (0, math.floor (opt.LENGTH * s:nominal_sample_rate ()))
	if not ex:set_preset (EXPORT_PRESET) then fail ("export preset missing (<config>/ardour7/export/test-wav24.preset)") end
	if not ex:check_outputs () then fail ("master bus has no outputs") end
	local te = ARDOUR.LuaAPI.monotonic_time ()
	if ex:run_export () then
		out ("TIME_MS", "export", ms_since (te))
		out ("EXPORTED", workdir .. "/export/export.wav")
	else
		fail ("run_export failed")
	end
else
	fail ("unknown phase " .. phase)
end
out ("TIME_MS", phase, ms_since (t0))
finish ()
