ardour {
	["type"]    = "dsp",
	name        = "TV Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "TuvoAudio tests",
	description = [[Deterministic stereo test signal for the host comparison: silence while the transport stands, otherwise a function of the transport position.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

-- Signal at transport position t (samples): leading silence, a quiet and a
-- loud two-tone passage, decaying bursts, silence.
local function signal (t, c)
	local rate = 48000
	-- One second of silence first, so that both hosts have settled the
	-- plug-in's parameters before the signal starts.
	if t < rate then return 0 end
	local s = 0.5 * (math.sin (t * 2 * math.pi * 220 / rate) + math.sin (t * 2 * math.pi * (c == 1 and 330 or 277) / rate))
	if t < 1.5 * rate then return 0.06 * s end
	if t < 2.5 * rate then return 0.5 * s end
	if t < 3.5 * rate then
		local since = (t % (rate / 4)) / rate
		return 0.7 * s * math.exp (-since * 20)
	end
	return 0
end

function dsp_run (ins, outs, n_samples)
	local rolling = Session:transport_rolling ()
	local pos = Session:transport_sample ()
	for c = 1, 2 do
		local a = {}
		for i = 1, n_samples do
			a[i] = rolling and signal (pos + i - 1, c) or 0
		end
		outs[c]:set_table (a, n_samples)
	end
end
