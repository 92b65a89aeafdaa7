-- Drives a headless Ardour session with a sender and a receiver of one sharing edition for the
-- sharing check. Settings come from the environment:
--   TV_MODE      "create" (new session: track "Key" with the key signal and the plug-in, muted;
--                track "Main" with a steady tone and the plug-in; save) or "reload" (load, wait
--                for the instances to find each other, export TV_EXPORTS times)
--   TV_SESSION   session folder;  TV_OUT  export folder;  TV_NAME  export name prefix
--   TV_PLUGIN    VST3 plug-in name;  TV_FRAMES  export length;  TV_EXPORTS  exports per reload
--   TV_PRESET    export preset id (32-bit float WAV)
local mode = os.getenv ("TV_MODE")
local dir = os.getenv ("TV_SESSION")
local outdir = os.getenv ("TV_OUT")
local prefix = os.getenv ("TV_NAME") or "sharing"
local plugin_name = os.getenv ("TV_PLUGIN")
local frames = tonumber (os.getenv ("TV_FRAMES"))
local exports = tonumber (os.getenv ("TV_EXPORTS") or "1")
local preset = os.getenv ("TV_PRESET")

local function fail (msg)
	print ("TVCHECK-FAIL: " .. msg)
	error (msg)
end

local function export (name)
	local e = Session:simple_export ()
	e:set_folder (outdir)
	e:set_name (name)
	e:set_range (0, frames)
	if not e:set_preset (preset) then fail ("export preset not found") end
	if not e:run_export () then fail ("export " .. name .. " failed") end
	print ("TVCHECK-EXPORTED: " .. name)
end

local function add_track (name, generator)
	local tl = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local track = tl:front ()
	local gen = ARDOUR.LuaAPI.new_luaproc (Session, generator)
	if gen:isnil () then fail ("signal script " .. generator .. " not found") end
	track:add_processor_by_index (gen, 0, nil, true)
	local plug = ARDOUR.LuaAPI.new_plugin (Session, plugin_name, ARDOUR.PluginType.VST3, "")
	if plug:isnil () then fail ("plug-in " .. plugin_name .. " not found") end
	track:add_processor_by_index (plug, 1, nil, true)
	return track
end

AudioEngine:set_backend ("None (Dummy)", "", "")

if mode == "create" then
	local s = create_session (dir, "tvsharing", 48000)
	if not s then fail ("cannot create session") end
	local key = add_track ("Key", "TV Key Signal")
	add_track ("Main", "TV Steady Tone")
	-- The key track's plug-in still runs; only the receiver's track reaches the export.
	key:output ():disconnect_all (nil)
	Session:save_state ("", false, false, false, false, false)
	print ("TVCHECK-DONE")
	close_session ()
elseif mode == "reload" then
	local s = load_session (dir, "tvsharing")
	if not s then fail ("cannot load session") end
	-- The receiver finds its source by name and asks it to send at their once-a-second housekeeping.
	ARDOUR.LuaAPI.usleep (3500000)
	for i = 1, exports do
		export (prefix .. "-" .. i)
	end
	print ("TVCHECK-DONE")
	close_session ()
else
	fail ("unknown mode")
end
