ardour {
	["type"]    = "dsp",
	name        = "Test Click Source",
	category    = "Utility",
	license     = "MIT",
	description = [[Test signal, added to every channel at transport position 'Click at' (seconds): a single-sample click of value Gain, or with Burst > 0 a burst that long of three low tones under a Hann window (peak at most Gain; other tones on each channel). Deterministic, transport-locked.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Click at", min = 0, max = 60, default = 0.5, unit = "secs" },
		{ ["type"] = "input", name = "Gain", min = 0, max = 1, default = 0.5 },
		{ ["type"] = "input", name = "Burst", min = 0, max = 10, default = 0, unit = "secs" },
	}
end

-- The burst's tones lie below 500 Hz: a tape delay's heads between two tape
-- frames smooth the top of the spectrum a little on every pass, and a burst
-- made of these tones goes round a loop of all feedback unchanged. Three
-- tones that are no multiples of each other under one window have a single
-- best alignment; channel c has its tones 1 + c/8 times higher, so channels
-- that are swapped or mixed do not match.
local TONES = { 150, 235, 370 }

-- value of the burst on channel c (0-based) at t seconds into it, 0 <= t < len
local function burst (c, t, len, gain)
	local w = 0.5 - 0.5 * math.cos (2 * math.pi * t / len)
	local f = 1 + c / 8
	local v = 0
	for _, hz in ipairs (TONES) do v = v + math.sin (2 * math.pi * hz * f * t) end
	return gain * w * v / #TONES
end

function dsp_run (ins, outs, n_samples)
	local ctrl = CtrlPorts:array ()
	-- in-place: pass input through
	for c = 1, #outs do
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	local rate = Session:nominal_sample_rate ()
	local at = math.floor (ctrl[1] * rate + 0.5)
	if ctrl[3] <= 0 then
		if at >= pos and at < pos + n_samples then
			local i = at - pos + 1
			for c = 1, #outs do
				local a = outs[c]:array ()
				a[i] = a[i] + ctrl[2]
			end
		end
		return
	end
	local len = math.floor (ctrl[3] * rate + 0.5)
	local first, last = math.max (at, pos), math.min (at + len, pos + n_samples) - 1
	for c = 1, #outs do
		local a = outs[c]:array ()
		for s = first, last do
			local i = s - pos + 1
			a[i] = a[i] + burst (c - 1, (s - at) / rate, len / rate, ctrl[2])
		end
	end
end
