-- One LV2 plug-in in a session of Ardour 7 run headless (ardour7-lua):
--   ardour7-lua lv2_session.lua setup|reopen <workdir> <plug-in URI> <channels>
-- setup: Ardour lists the plug-in by its URI with its channels and 12
-- presets, a track gets it, its 82 controls are there, "Delay Time" and
-- "Master feedback" are set, the transport rolls (Ardour's time:Position and
-- blocks reach run()), and the session is saved.
-- reopen: the session opens with the plug-in and both values, and rolls.
-- Prints "@@<TAB>..." lines for lv2_test.sh to check.
local function out (...)
	local t = { "@@", ... }
	for i = 1, #t do t[i] = tostring (t[i]) end
	print (table.concat (t, "\t"))
end

local phase, workdir, uri, channels = arg[1], arg[2], arg[3], tonumber (arg[4])
local SESS_DIR, SESS_NAME, TRACK = workdir .. "/session", "lv2", "Test"

local be = AudioEngine:set_backend ("None (Dummy)", "", "")
if not be or be:isnil () then out ("ERROR", "no dummy backend"); os.exit (1) end
be:set_device_name ("Silence")
be:set_sample_rate (48000)
if AudioEngine:start (false) ~= 0 then out ("ERROR", "engine start failed"); os.exit (1) end

-- The control inputs, in port order (the plug-in's parameter ids).
local function controls (plug)
	local r = {}
	for j = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_control (j) and plug:parameter_is_input (j) then
			r[#r + 1] = plug:parameter_label (j)
		end
	end
	return r
end

local function roll (s, seconds)
	s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local t0 = ARDOUR.LuaAPI.monotonic_time ()
	while ARDOUR.LuaAPI.monotonic_time () - t0 < seconds * 1000000 do ARDOUR.LuaAPI.usleep (50000) end
	out ("ROLLED", s:transport_sample ())
	s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (300000)
end

local s
if phase == "setup" then
	s = create_session (SESS_DIR, SESS_NAME, 48000)
	if not s then out ("ERROR", "create_session failed"); os.exit (1) end
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ARDOUR.PluginType.LV2 and p.unique_id == uri then
			local presets = 0
			for _ in p:get_presets (false):iter () do presets = presets + 1 end
			out ("LISTED", p.name, p.n_inputs:n_audio (), p.n_outputs:n_audio (), presets)
		end
	end
	local track = s:new_audio_track (channels, channels, nil, 1, TRACK,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local proc = ARDOUR.LuaAPI.new_plugin (s, uri, ARDOUR.PluginType.LV2, "")
	if proc:isnil () then out ("ERROR", "new_plugin failed"); close_session (); os.exit (1) end
	out ("ADDED", track:add_processor_by_index (proc, 0, nil, true))
	local names = controls (proc:to_insert ():plugin (0))
	out ("CONTROLS", #names, names[2], names[13])
	ARDOUR.LuaAPI.set_processor_param (proc, 1, 0.5)   -- "Delay Time", seconds
	ARDOUR.LuaAPI.set_processor_param (proc, 12, 50)   -- "Master feedback", %
	roll (s, 2)
	s:save_state ("", false, false, false, false, false)
else
	s = load_session (SESS_DIR, SESS_NAME)
	if not s then out ("ERROR", "load_session failed"); os.exit (1) end
	local track = s:route_by_name (TRACK)
	local proc = track:nth_plugin (0)
	if proc:isnil () then out ("ERROR", "the plug-in is missing"); close_session (); os.exit (1) end
	out ("REOPENED", proc:name (),
	     (ARDOUR.LuaAPI.get_processor_param (proc, 1, true)),
	     (ARDOUR.LuaAPI.get_processor_param (proc, 12, true)))
	roll (s, 1)
end
close_session ()
out ("DONE", phase)
