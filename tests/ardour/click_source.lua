ardour {
	["type"]    = "dsp",
	name        = "Test Click Source",
	category    = "Utility",
	license     = "MIT",
	description = [[Test signal: adds one single-sample click (value Gain) to every channel at transport position 'Click at' (seconds). Deterministic, transport-locked.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Click at", min = 0, max = 60, default = 0.5, unit = "secs" },
		{ ["type"] = "input", name = "Gain", min = 0, max = 1, default = 0.5 },
	}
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
	local at = math.floor (ctrl[1] * Session:nominal_sample_rate () + 0.5)
	if at >= pos and at < pos + n_samples then
		local i = at - pos + 1
		for c = 1, #outs do
			local a = outs[c]:array ()
			a[i] = a[i] + ctrl[2]
		end
	end
end
