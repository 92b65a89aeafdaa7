ardour {
	["type"]    = "dsp",
	name        = "TV Key Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "TuvoAudio tests",
	description = [[Sidechain key for the sharing check: silence while the transport stands; while it rolls, 1.5 s of silence, then a loud 90 Hz tone for 0.5 s of every 1.5 s.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local function key (t)
	local rate = 48000
	if t < 1.5 * rate then return 0 end
	if (t - 1.5 * rate) % (1.5 * rate) >= 0.5 * rate then return 0 end
	return 0.9 * math.sin (t * 2 * math.pi * 90 / rate)
end

function dsp_run (ins, outs, n_samples)
	local rolling = Session:transport_rolling ()
	local pos = Session:transport_sample ()
	local a = {}
	for i = 1, n_samples do
		a[i] = rolling and key (pos + i - 1) or 0
	end
	for c = 1, 2 do
		outs[c]:set_table (a, n_samples)
	end
end
