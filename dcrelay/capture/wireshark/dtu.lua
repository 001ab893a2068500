-- Wireshark dissector for the DTU packets between DTUs and the data center (dcrelay), over UDP
-- or TCP: 0x7B, type, length (big-endian, the whole packet), 11-character identifier, payload, 0x7B.
-- Found on the preference's ports (5002 by default) and, on any port, by the frame's shape.
-- Installed by the dcrelay package among Wireshark's global Lua plugins; or load it by hand with
--   tshark -X lua_script:dtu.lua -r capture.pcapng

local dtu = Proto("dtu", "DTU Protocol")

local FRAME_BYTE = 0x7B
local HEADER = 15      -- 0x7B, type, length, identifier
local MIN_PACKET = 16  -- no payload
local MAX_PACKET = 1100

local types = {
    [0x01] = "Registration",
    [0x02] = "Log-off",
    [0x03] = "Status",
    [0x04] = "Unsupported (0x04)",
    [0x05] = "Unsupported (0x05)",
    [0x06] = "Status (0x06)",
    [0x07] = "Status (0x07)",
    [0x08] = "Status (0x08)",
    [0x09] = "User data",
    [0x0A] = "Status (0x0A)",
    [0x0B] = "Parameter query reply",
    [0x0C] = "Unsupported (0x0C)",
    [0x0D] = "Parameter update reply",
    [0x0E] = "Ignored (0x0E)",
    [0x20] = "User data (0x20)",
    [0x81] = "Registration reply",
    [0x82] = "Log-off command",
    [0x84] = "Unsupported-type reply",
    [0x85] = "Data acknowledgement",
    [0x86] = "Disconnect PPP link",
    [0x87] = "Stop sending data",
    [0x88] = "Start sending data",
    [0x89] = "User data to the DTU",
    [0x8A] = "Flush cached data",
    [0x8B] = "Parameter query",
    [0x8D] = "Parameter update",
    [0xA0] = "Phone card cost",
}
for t = 0x0F, 0x1F do types[t] = string.format("Unsupported (0x%02X)", t) end
for t = 0x21, 0x25 do types[t] = string.format("Unsupported (0x%02X)", t) end

-- Parameter items: tag, name, encoding (text, u16, u8, ipv4, serial, choice, hex).
local params = {
    [1] = { "Service code", "text" },
    [2] = { "PPP user name", "text" },
    [3] = { "PPP password", "text" },
    [4] = { "Access point name", "text" },
    [6] = { "DTU identifier", "text" },
    [7] = { "Local port", "u16" },
    [8] = { "On-line report interval (s)", "u16" },
    [9] = { "Largest packet (bytes)", "u16" },
    [10] = { "Reconnect interval (s)", "u16" },
    [11] = { "Debug state", "u8" },
    [12] = { "Last packet idle interval", "u16" },
    [13] = { "Primary center address", "ipv4" },
    [14] = { "Center domain name", "text" },
    [15] = { "Domain name check interval", "u16" },
    [16] = { "Primary center port", "u16" },
    [17] = { "DNS server address", "ipv4" },
    [18] = { "Serial settings (baud-data-stop-parity-flow)", "serial" },
    [19] = { "Terminal type", "u8" },
    [20] = { "Call type", "u8" },
    [21] = { "Call interval (s)", "u16" },
    [22] = { "Off-line interval", "u16" },
    [23] = { "Center identifier", "text" },
    [24] = { "Transfer mode", "choice" },
    [25] = { "Connection to the center", "choice" },
    [32] = { "Backup center address", "ipv4" },
    [33] = { "Backup center port", "u16" },
    [34] = { "TCP keep-alive interval", "u16" },
    [35] = { "Packet separator", "u8" },
    [36] = { "PPP keep-alive interval", "u16" },
    [37] = { "Custom heartbeat length", "u8" },
    [38] = { "Custom heartbeat data", "hex" },
    [112] = { "Software version", "text" },
    [114] = { "DTU serial number", "text" },
    [117] = { "DTU model", "text" },
}
local param_names = {}
for tag, p in pairs(params) do param_names[tag] = p[1] end
local choices = {
    [24] = { [1] = "Protocol transfer" },      -- anything else: transparent
    [25] = { [1] = "TCP" },                    -- anything else: UDP
}
local choice_other = { [24] = "Transparent transfer", [25] = "UDP" }

local f = dtu.fields
f.start = ProtoField.uint8("dtu.start", "Start byte", base.HEX)
f.type = ProtoField.uint8("dtu.type", "Type", base.HEX, types)
f.length = ProtoField.uint16("dtu.length", "Length", base.DEC)
f.id = ProtoField.string("dtu.id", "DTU identifier")
f.payload = ProtoField.bytes("dtu.payload", "Payload")
f.terminal_ip = ProtoField.ipv4("dtu.terminal_ip", "Terminal address")
f.terminal_port = ProtoField.uint16("dtu.terminal_port", "Terminal port")
f.data = ProtoField.bytes("dtu.data", "User data")
f.data_length = ProtoField.uint16("dtu.data_length", "User data length")
f.query = ProtoField.uint8("dtu.query", "Query", base.HEX)
f.param = ProtoField.none("dtu.param", "Parameter")
f.param_tag = ProtoField.uint8("dtu.param.tag", "Tag", base.DEC, param_names)
f.param_length = ProtoField.uint8("dtu.param.length", "Item length")
f.param_value = ProtoField.bytes("dtu.param.value", "Value")
f.param_text = ProtoField.string("dtu.param.text", "Text")
f.param_number = ProtoField.uint16("dtu.param.number", "Number")
f.param_ipv4 = ProtoField.ipv4("dtu.param.ipv4", "Address")
f.param_choice = ProtoField.string("dtu.param.choice", "Choice")
f.end_byte = ProtoField.uint8("dtu.end", "End byte", base.HEX)
f.direction = ProtoField.string("dtu.direction", "Direction")

local e_end = ProtoExpert.new("dtu.end.bad", "End byte is not 0x7B", expert.group.MALFORMED, expert.severity.ERROR)
local e_items = ProtoExpert.new("dtu.param.bad", "Parameter item runs past the packet", expert.group.MALFORMED, expert.severity.WARN)
local e_type = ProtoExpert.new("dtu.type.unknown", "Type this protocol does not name", expert.group.PROTOCOL, expert.severity.NOTE)
dtu.experts = { e_end, e_items, e_type }

dtu.prefs.udp_port = Pref.uint("UDP port", 5002, "Service port of the data center over UDP")
dtu.prefs.tcp_port = Pref.uint("TCP port", 5002, "Service port of the data center over TCP")

local function param_items(tvb, tree, at, stop)
    while at + 2 <= stop do
        local tag = tvb(at, 1):uint()
        local length = tvb(at + 1, 1):uint()
        if length == 0 then break end -- zero fill after the last item
        if length < 2 or at + length > stop then
            tree:add_proto_expert_info(e_items)
            break
        end
        local p = params[tag]
        local name = p and p[1] or string.format("Tag %d", tag)
        local item = tree:add(f.param, tvb(at, length)):set_text(name)
        item:add(f.param_tag, tvb(at, 1))
        item:add(f.param_length, tvb(at + 1, 1))
        local n = length - 2
        if n > 0 then
            local v = tvb(at + 2, n)
            item:add(f.param_value, v)
            local enc = p and p[2] or "hex"
            local shown
            if (enc == "text" or enc == "serial") then
                shown = v:string()
                item:add(f.param_text, v)
            elseif (enc == "u16" and n == 2) or (enc == "u8" and n == 1) then
                shown = tostring(v:uint())
                item:add(f.param_number, v)
            elseif enc == "ipv4" and n == 4 then
                item:add(f.param_ipv4, v)
                shown = tostring(v:ipv4())
            elseif enc == "choice" and n == 1 then
                shown = (choices[tag] and choices[tag][v:uint()]) or choice_other[tag]
                item:add(f.param_choice, v, shown)
            else
                shown = tostring(v:bytes())
            end
            item:append_text(": " .. shown)
        else
            item:append_text(": (empty)")
        end
        at = at + length
    end
end

-- Length of the packet starting at `at`, or nil when no packet of this protocol starts there.
local function packet_length(tvb, at)
    local left = tvb:len() - at
    if left < 4 or tvb(at, 1):uint() ~= FRAME_BYTE then return nil end
    local t = tvb(at + 1, 1):uint()
    if not types[t] then return nil end
    local length = tvb(at + 2, 2):uint()
    if length < MIN_PACKET or length > MAX_PACKET then return nil end
    return length
end

local function dissect_one(tvb, pinfo, tree, at, length)
    local t = tvb(at + 1, 1):uint()
    local subtree = tree:add(dtu, tvb(at, length))
    subtree:add(f.start, tvb(at, 1))
    subtree:add(f.type, tvb(at + 1, 1))
    subtree:add(f.length, tvb(at + 2, 2))
    local id = tvb(at + 4, 11):string():match("^[^%z]*")
    subtree:add(f.id, tvb(at + 4, 11), id)
    local name = types[t] or string.format("Type 0x%02X", t)
    if not types[t] then subtree:add_proto_expert_info(e_type) end
    subtree:add(f.direction, t < 0x80 and "DTU to center" or "center to DTU")
    local pstart, plen = at + HEADER, length - MIN_PACKET
    local info = name .. " " .. id
    if plen > 0 then
        local payload = tvb(pstart, plen)
        if t == 0x01 and plen >= 6 then
            subtree:add(f.terminal_ip, tvb(pstart, 4))
            subtree:add(f.terminal_port, tvb(pstart + 4, 2))
            info = info .. " terminal " .. tostring(tvb(pstart, 4):ipv4()) .. ":" .. tvb(pstart + 4, 2):uint()
        elseif t == 0x09 or t == 0x20 or t == 0x89 or t == 0xA0 then
            subtree:add(f.data, payload)
            subtree:add(f.data_length, payload, plen)
            info = info .. " len " .. plen
        elseif t == 0x8B and plen >= 1 then
            subtree:add(f.query, tvb(pstart, 1))
        elseif t == 0x0B or t == 0x8D then
            local items = subtree:add(f.payload, payload)
            items:set_text(string.format("Parameter items (%d bytes)", plen))
            param_items(tvb, items, pstart, pstart + plen)
        else
            subtree:add(f.payload, payload)
        end
    end
    local endb = subtree:add(f.end_byte, tvb(at + length - 1, 1))
    if tvb(at + length - 1, 1):uint() ~= FRAME_BYTE then endb:add_proto_expert_info(e_end) end
    subtree:append_text(", " .. info)
    return info
end

-- Every packet in the buffer; on TCP asks for more bytes when the last one is cut.
local function dissect(tvb, pinfo, tree)
    local at, infos = 0, {}
    while at < tvb:len() do
        local length = packet_length(tvb, at)
        if not length then
            if #infos == 0 and at == 0 and tvb:len() < 4 and pinfo.port_type == 2 then
                pinfo.desegment_offset = 0
                pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
                return tvb:len()
            end
            break
        end
        if at + length > tvb:len() then
            if pinfo.port_type == 2 then -- TCP: the rest comes in later segments
                pinfo.desegment_offset = at
                pinfo.desegment_len = at + length - tvb:len()
                at = tvb:len()
            end
            break
        end
        infos[#infos + 1] = dissect_one(tvb, pinfo, tree, at, length)
        at = at + length
    end
    if #infos == 0 then return 0 end
    pinfo.cols.protocol = "DTU"
    pinfo.cols.info = table.concat(infos, "; ")
    return at
end

function dtu.dissector(tvb, pinfo, tree)
    return dissect(tvb, pinfo, tree)
end

-- Any port: a packet of the right shape, whose length field ends it with 0x7B.
local function heuristic(tvb, pinfo, tree)
    local length = packet_length(tvb, 0)
    if not length then return false end
    if length <= tvb:len() and tvb(length - 1, 1):uint() ~= FRAME_BYTE then return false end
    dissect(tvb, pinfo, tree)
    pinfo.conversation = dtu
    return true
end

local registered_udp, registered_tcp
function dtu.prefs_changed()
    if registered_udp then DissectorTable.get("udp.port"):remove(registered_udp, dtu) end
    if registered_tcp then DissectorTable.get("tcp.port"):remove(registered_tcp, dtu) end
    registered_udp, registered_tcp = dtu.prefs.udp_port, dtu.prefs.tcp_port
    if registered_udp ~= 0 then DissectorTable.get("udp.port"):add(registered_udp, dtu) end
    if registered_tcp ~= 0 then DissectorTable.get("tcp.port"):add(registered_tcp, dtu) end
end

DissectorTable.get("udp.port"):add(5002, dtu)
DissectorTable.get("tcp.port"):add(5002, dtu)
registered_udp, registered_tcp = 5002, 5002
dtu:register_heuristic("udp", heuristic)
dtu:register_heuristic("tcp", heuristic)
