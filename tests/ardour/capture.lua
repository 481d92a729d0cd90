ardour {
	["type"]    = "dsp",
	name        = "Test Capture",
	category    = "Utility",
	license     = "MIT",
	description = [[Test sink: stores every channel of its input, indexed by transport position, in shared memory (read by the session script). Passes audio through unchanged.]]
}

-- capacity per channel, in seconds (at the session rate)
local MAX_SECONDS = 12
local cap = 0
local nch = 0

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_configure (ins, outs)
	nch = ins:n_audio ()
	cap = math.floor (MAX_SECONDS * Session:nominal_sample_rate ())
	-- layout (floats): [0] unused, ints: [0]=capacity [1]=channels [2]=highest position+1 written
	local shmem = self:shmem ()
	shmem:allocate (4 + nch * cap)
	ARDOUR.DSP.memset (shmem:to_float (4), 0, nch * cap)
	local ints = shmem:to_int (0):array ()
	ints[1] = cap
	ints[2] = nch
	ints[3] = 0
end

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	if pos < 0 or pos + n_samples > cap then return end
	local shmem = self:shmem ()
	for c = 1, nch do
		local dst = shmem:to_float (4 + (c - 1) * cap + pos)
		ARDOUR.DSP.copy_vector (dst, outs[c], n_samples)
	end
	local ints = shmem:to_int (0):array ()
	if pos + n_samples > ints[3] then ints[3] = pos + n_samples end
end
