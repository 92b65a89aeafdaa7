ardour {
	["type"]    = "dsp",
	name        = "TV Steady Tone",
	category    = "Utility",
	license     = "MIT",
	author      = "TuvoAudio tests",
	description = [[Main signal for the sharing check: silence while the transport stands; while it rolls, a 200 Hz tone of amplitude 0.1.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_run (ins, outs, n_samples)
	local rolling = Session:transport_rolling ()
	local pos = Session:transport_sample ()
	local a = {}
	for i = 1, n_samples do
		a[i] = rolling and 0.1 * math.sin ((pos + i - 1) * 2 * math.pi * 200 / 48000) or 0
	end
	for c = 1, 2 do
		outs[c]:set_table (a, n_samples)
	end
end
