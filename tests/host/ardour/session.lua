-- Drives a headless Ardour session for the host checks. Settings come from
-- the environment:
--   TV_MODE      "create" (new session, dry export, plug-in added, wet export, save) or "reload"
--                (load, export "reloaded") for the host comparison;
--                "sharing-create" (new session: track "Key" with the key signal and the plug-in,
--                its output disconnected; track "Main" with a steady tone and the plug-in; save)
--                or "sharing-reload" (load, wait for the instances to find each other, export
--                TV_EXPORTS times as TV_NAME-1, TV_NAME-2, ...) for the sharing check
--   TV_SESSION   session folder;  TV_OUT  export folder
--   TV_PLUGIN    VST3 plug-in name;  TV_FRAMES  export length
--   TV_SETTINGS  "Title=plain;Title=plain" (plain values, by parameter title)
--   TV_PRESET    export preset id (32-bit float WAV)
local mode = os.getenv ("TV_MODE")
local dir = os.getenv ("TV_SESSION")
local outdir = os.getenv ("TV_OUT")
local plugin_name = os.getenv ("TV_PLUGIN")
local frames = tonumber (os.getenv ("TV_FRAMES"))
local settings = os.getenv ("TV_SETTINGS") or ""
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

local function find_plugin (track)
	local i = 0
	while true do
		local p = track:nth_plugin (i)
		if p:isnil () then return nil end
		if p:display_name () == plugin_name then return p end
		i = i + 1
	end
end

AudioEngine:set_backend ("None (Dummy)", "", "")

if mode == "create" then
	local s = create_session (dir, "tvcheck", 48000)
	if not s then fail ("cannot create session") end
	local tl = Session:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local track = tl:front ()
	local gen = ARDOUR.LuaAPI.new_luaproc (Session, "TV Test Signal")
	if gen:isnil () then fail ("signal script not found") end
	track:add_processor_by_index (gen, 0, nil, true)
	export ("dry")
	local plug = ARDOUR.LuaAPI.new_plugin (Session, plugin_name, ARDOUR.PluginType.VST3, "")
	if plug:isnil () then fail ("plug-in " .. plugin_name .. " not found") end
	track:add_processor_by_index (plug, 1, nil, true)

	-- Parameter positions as Ardour counts them (control inputs only).
	local pi = plug:to_insert ():plugin (0)
	local positions = {}
	local k = 0
	for i = 0, pi:parameter_count () - 1 do
		if pi:parameter_is_control (i) and pi:parameter_is_input (i) then
			positions[pi:parameter_label (i)] = k
			k = k + 1
		end
	end
	for item in string.gmatch (settings, "[^;]+") do
		local name, value = string.match (item, "^(.-)=(.*)$")
		if positions[name] == nil then fail ("no parameter " .. name) end
		if not ARDOUR.LuaAPI.set_processor_param (plug, positions[name], tonumber (value)) then
			fail ("cannot set " .. name)
		end
	end

	export ("wet")
	Session:save_state ("", false, false, false, false, false)
	-- Ardour 7.3's headless session close can abort on its own heap
	-- corruption, with or without plug-ins; the work is saved by now.
	print ("TVCHECK-DONE")
	close_session ()
elseif mode == "reload" then
	local s = load_session (dir, "tvcheck")
	if not s then fail ("cannot load session") end
	local track = nil
	for t in Session:get_tracks ():iter () do track = t end
	if not track then fail ("no track after reload") end
	if not find_plugin (track) then fail ("plug-in missing after reload") end
	export ("reloaded")
	print ("TVCHECK-DONE")
	close_session ()
elseif mode == "sharing-create" then
	local s = create_session (dir, "tvsharing", 48000)
	if not s then fail ("cannot create session") end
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
	local key = add_track ("Key", "TV Key Signal")
	add_track ("Main", "TV Steady Tone")
	-- The key track's plug-in still runs; only the receiver's track reaches the export.
	key:output ():disconnect_all (nil)
	Session:save_state ("", false, false, false, false, false)
	print ("TVCHECK-DONE")
	close_session ()
elseif mode == "sharing-reload" then
	local s = load_session (dir, "tvsharing")
	if not s then fail ("cannot load session") end
	-- The receiver finds its source by name and asks it to send at their once-a-second housekeeping.
	ARDOUR.LuaAPI.usleep (5000000)
	for i = 1, tonumber (os.getenv ("TV_EXPORTS") or "1") do
		export ((os.getenv ("TV_NAME") or "sharing") .. "-" .. i)
	end
	print ("TVCHECK-DONE")
	close_session ()
else
	fail ("unknown mode")
end
